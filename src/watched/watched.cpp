#include "watched/watched.h"

#include "util/state_file.h"

namespace zx {

WatchedData watched_load(const std::filesystem::path& data_dir) {
    WatchedData out;
    StateFileJson file = state_file_read_json(data_dir / kWatchedFileName, kWatchedMaxBytes);
    if (file.status != StateFileStatus::Read) return out;
    const json& doc = file.doc.value;
    if (!doc.is_object()) return out;
    if (auto v = doc.find("version"); v != doc.end() && v->is_number_unsigned() && v->get<uint64_t>() <= UINT32_MAX)
        out.version = static_cast<uint32_t>(v->get<uint64_t>());
    auto episodes = doc.find("episodes");
    if (episodes == doc.end() || !episodes->is_object()) return out;
    for (const auto& [series, ids] : episodes->items()) {
        if (!ids.is_array()) continue;
        std::set<std::string>& marks = out.episodes[series];
        for (const json& id : ids)
            if (id.is_string()) marks.insert(id.get<std::string>());
    }
    return out;
}

}  // namespace zx
