#pragma once
// Which web addresses the pages may open in the user's browser: trailers on YouTube and the
// pages of the product's web site, nothing else.

#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace zx {

// "https://" + host + "/" for each host of the build setting, in its order.
const std::vector<std::string>& allowed_external_prefixes();

// The address to open: `url` without Unicode white space at either end, when it begins byte for byte with one of
// `prefixes`.
std::optional<std::string> external_url_accept(std::string_view url, const std::vector<std::string>& prefixes);

}  // namespace zx
