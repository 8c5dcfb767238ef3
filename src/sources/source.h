#pragma once
// The records of the user's provider accounts. A `Source` is one account as the user entered
// it; `XtreamCredentials` is the login that the pages pass with every provider command (and
// the whole stored document of the older single-account form).

#include <optional>
#include <string>
#include <vector>

#include "util/json.h"
#include "util/result.h"

namespace zx {

struct XtreamCredentials {
    std::string server;  // as typed: scheme, host, optional port, maybe trailing slashes
    std::string username;
    std::string password;
};

// The kind of account written when none is given.
inline constexpr const char* kSourceDefaultType = "xtream";

struct Source {
    std::string id;
    std::string name;
    std::string type = kSourceDefaultType;
    std::string server;
    std::string username;
    std::string password;
};

struct SourcesFile {
    std::vector<Source> sources;
    std::optional<std::string> active;  // may name an id that no longer exists
};

// JSON forms, keys in written order: {id, name, type, server, username, password},
// {sources, active} and {server, username, password}.
json source_to_json(const Source& source);
json sources_file_to_json(const SourcesFile& file);
json credentials_to_json(const XtreamCredentials& creds);

// Reading. Unknown keys are ignored; a missing required key, a key of the wrong type or a key
// given twice fails with a description of the first problem.
Result<Source> source_from_json(const json& value);
Result<XtreamCredentials> credentials_from_json(const json& value);

// Whole stored texts: the value must be the only thing in the text besides white space.
Result<SourcesFile> sources_file_parse(std::string_view text);
Result<XtreamCredentials> credentials_parse(std::string_view text);

// Compact JSON of one source, keys in written order.
std::string sources_serialize_source(const Source& source);

}  // namespace zx
