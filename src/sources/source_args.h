#pragma once
// Command-argument decoding of the account records, for the commands that take a `source` or
// a `creds` argument.

#include "core/command_args.h"
#include "sources/source.h"

namespace zx {

template <>
struct ArgDecode<Source> {
    static Result<Source> decode(const json& v) { return source_from_json(v); }
};

template <>
struct ArgDecode<XtreamCredentials> {
    static Result<XtreamCredentials> decode(const json& v) { return credentials_from_json(v); }
};

}  // namespace zx
