/*
 * Finds a newer release, downloads its package and swaps the files into the install folder.
 * check() reads the manifest and keeps an accepted offer under a number; download_and_install()
 * takes that number, downloads into a hidden temporary file, verifies the signature and then calls
 * install_update_archive(). That function unpacks every entry beside its target before it renames
 * the first one. m_lock guards the pending offers, the counter and the installing flag, and is not
 * held during the transfer or the unpacking. Small owning types close descriptors and remove
 * temporary files on early returns.
 */
#include "updater/updater.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>
#include <zip.h>

#include <arpa/inet.h>
#include <fmt/format.h>
#include <netinet/in.h>
#include <boost/url/parse.hpp>
#include <cerrno>
#include <cstring>
#include <iostream>
#include <set>
#include <vector>

#include "updater/minisign.h"
#include "updater/version.h"
#include "util/atomic_write.h"
#include "util/http_client.h"

namespace zx {

namespace {

std::string errno_text(int err) { return std::strerror(err); }

// A file descriptor that closes itself.
class Fd {
public:
    explicit Fd(int fd = -1) : m_fd(fd) {}
    // The source is left at -1, so the descriptor is closed once, by its new owner.
    Fd(Fd&& other) noexcept : m_fd(std::exchange(other.m_fd, -1)) {}
    Fd& operator=(Fd&& other) noexcept {
        if (this != &other) {
            reset();
            m_fd = std::exchange(other.m_fd, -1);
        }
        return *this;
    }
    ~Fd() { reset(); }
    int get() const { return m_fd; }
    void reset() {
        if (m_fd >= 0) ::close(m_fd);
        m_fd = -1;
    }

private:
    int m_fd;
};

Result<void> write_all(int fd, std::string_view data) {
    while (!data.empty()) {
        // write() may take fewer bytes than asked, so the loop goes on with the rest. EINTR means
        // that nothing was written, and the same bytes are tried again.
        ssize_t n = ::write(fd, data.data(), data.size());
        if (n < 0) {
            if (errno == EINTR) continue;
            return make_error(errno_text(errno));
        }
        data.remove_prefix(static_cast<size_t>(n));
    }
    return {};
}

// A rename changes the folder and not the file, so the folder itself must be synced for the new
// names to survive a power cut.
Result<void> sync_dir(const std::filesystem::path& dir) {
    Fd fd(::open(dir.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC));
    if (fd.get() < 0 || ::fsync(fd.get()) != 0) return make_error(errno_text(errno));
    return {};
}

// A temporary file in the install folder that is removed unless it has been renamed away.
class TempFile {
public:
    TempFile() = default;
    explicit TempFile(std::filesystem::path p) : m_path(std::move(p)) {}
    // Cleared explicitly, because a moved-from path has no guaranteed value: one left in place
    // would make the old object unlink the new owner's file.
    TempFile(TempFile&& o) noexcept : m_path(std::move(o.m_path)) { o.m_path.clear(); }
    TempFile& operator=(TempFile&& o) noexcept {
        if (this != &o) {
            discard();
            m_path = std::move(o.m_path);
            o.m_path.clear();
        }
        return *this;
    }
    ~TempFile() { discard(); }
    const std::filesystem::path& path() const { return m_path; }
    // Forgets the name without unlinking it, for a file that was renamed away or was never
    // created.
    void release() { m_path.clear(); }
    void discard() {
        if (!m_path.empty()) ::unlink(m_path.c_str());
        m_path.clear();
    }

private:
    std::filesystem::path m_path;
};

std::filesystem::path temp_beside(const std::filesystem::path& dir, const std::string& name, std::string_view what) {
    // For the name "app", the use "update" and process 4242 this gives ".app.update-4242.tmp".
    // Being in `dir` keeps the later rename on one file system, and the leading dot keeps the name
    // apart from those a package may hold.
    return dir / fmt::format(".{}.{}-{}.tmp", name, what, ::getpid());
}

// Whether the host of an address names this machine: "localhost", an IPv4 address in
// 127.0.0.0/8 or the IPv6 address ::1 (in brackets). The whole host must be the address: a name
// that starts like one ("127.0.0.1.example.org") is a name.
bool is_loopback_host(std::string_view host) {
    if (host == "localhost") return true;
    const std::string text(host);
    in_addr v4{};
    if (inet_pton(AF_INET, text.c_str(), &v4) == 1) return (ntohl(v4.s_addr) >> 24) == 127;
    in6_addr v6{};
    // The length test makes sure that something stands between the brackets before they are cut
    // off.
    if (text.size() > 2 && text.front() == '[' && text.back() == ']' &&
        inet_pton(AF_INET6, text.substr(1, text.size() - 2).c_str(), &v6) == 1)
        return IN6_IS_ADDR_LOOPBACK(&v6);
    return false;
}

// A missing member and one of another type both give an empty string; the caller decides whether
// that is an error (version) or acceptable (notes, date).
std::string string_member(const json& obj, const char* key) {
    auto it = obj.find(key);
    return (it != obj.end() && it->is_string()) ? it->get<std::string>() : std::string();
}

// Names that the package may hold: plain file names of the install folder. Sub-folders, names
// that climb out ("..") and hidden names (the installer's own temporary files) are refused.
bool package_name_allowed(std::string_view name) {
    // The test for a leading dot also covers "." and "..". The length is counted in bytes, as the
    // file system does.
    if (name.empty() || name.size() > 255 || name.front() == '.') return false;
    // The bytes are read as unsigned: with a signed char, the bytes of an accented UTF-8 letter
    // would be negative and fall under the test for control characters.
    for (unsigned char c : name)
        if (c == '/' || c == '\\' || c < 0x20 || c == 0x7f) return false;
    return true;
}

}  // namespace

// Decided by the architecture the program was built for, not by the machine: a 32-bit x86 build on
// a 64-bit system still gives "linux-i686".
std::string updater_default_target() {
#if defined(__x86_64__)
    return "linux-x86_64";
#elif defined(__aarch64__)
    return "linux-aarch64";
#elif defined(__i386__)
    return "linux-i686";
#elif defined(__arm__)
    return "linux-armv7";
#else
    return "linux-unknown";
#endif
}

// Creating or renaming an entry needs both write and search permission on the folder, hence the
// two flags.
bool install_dir_writable(const std::filesystem::path& dir) {
    // Effective ids, as the rename will use them; a read-only mount answers EROFS here too.
    return ::faccessat(AT_FDCWD, dir.c_str(), W_OK | X_OK, AT_EACCESS) == 0;
}

// Allows https to a named host and plain http to this machine alone. It is applied to the
// configured endpoint, to the package address and to the address where each transfer ended.
bool updater_url_allowed(const std::string& url) {
    auto parsed = boost::urls::parse_absolute_uri(url);
    if (!parsed) return false;
    // After an authority the path is empty or starts with "/". Boost.URL 1.81 reads
    // "http://127.0.0.1.example.org/" as host "127.0.0.1" and path ".example.org/": such an
    // address is refused, since the transfer would go to the name.
    if (parsed->has_authority() && !parsed->encoded_path().empty() && !parsed->encoded_path().starts_with('/'))
        return false;
    auto scheme = parsed->scheme();
    if (scheme == "https") return parsed->has_authority() && !parsed->host().empty();
    if (scheme == "http") return parsed->has_authority() && is_loopback_host(parsed->encoded_host());
    return false;
}

json update_offer_json(const UpdateOffer& offer) {
    json out = json::object();
    out["rid"] = offer.rid;
    out["available"] = true;
    out["currentVersion"] = offer.current_version;
    out["version"] = offer.version;
    // An empty date or text is sent as null, so the receiver need not treat "" as a special case.
    out["date"] = offer.date.empty() ? json(nullptr) : json(offer.date);
    out["body"] = offer.notes.empty() ? json(nullptr) : json(offer.notes);
    return out;
}

Updater::Updater(UpdaterConfig config) : m_config(std::move(config)) {}

// An empty optional means that there is nothing to install; an error means that the check itself
// failed. Local conditions are tested before the network is used.
Result<std::optional<UpdateOffer>> Updater::check() {
    if (!install_dir_writable(m_config.install_dir)) {
        std::cerr << "[updater] install folder is read-only (package-manager install): no self-update" << std::endl;
        return std::optional<UpdateOffer>();
    }
    // A key that does not parse is a fault of the build: say so instead of offering an update
    // that can never be verified.
    ZX_TRY(minisign_parse_public_key(m_config.pubkey));
    if (!updater_url_allowed(m_config.endpoint))
        return make_error(fmt::format("Adresse de mise à jour refusée : {}", m_config.endpoint));

    HttpRequest req;
    req.url = m_config.endpoint;
    req.user_agent = m_config.user_agent;
    req.headers = {{"Accept", "application/json"}};
    req.connect_timeout = m_config.connect_timeout;
    req.total_timeout = m_config.manifest_timeout;
    req.max_body_bytes = m_config.max_manifest_bytes;
    auto res = http_perform(req);
    if (!res.ok()) return make_error(fmt::format("Erreur réseau : {}", res.error.chain()));
    // "No content" is how an update server says that nothing is offered.
    if (res.value.status == 204) return std::optional<UpdateOffer>();
    if (res.value.status < 200 || res.value.status > 299)
        return make_error(fmt::format("Manifeste de mise à jour : statut HTTP {}", res.value.status));
    // Redirects may have led elsewhere, so the address that answered must meet the same rule as
    // the endpoint. Without an effective address the requested one is tested.
    if (!updater_url_allowed(res.value.effective_url.empty() ? req.url : res.value.effective_url))
        return make_error("Manifeste de mise à jour : redirection refusée");

    // Repeated keys are refused, so a manifest can't carry two versions or addresses of which one
    // silently wins.
    auto doc = parse_json_no_duplicates(res.value.body);
    if (!doc) return make_error(fmt::format("Manifeste de mise à jour invalide : {}", doc.error()));
    if (!doc->is_object()) return make_error("Manifeste de mise à jour invalide : objet attendu");
    UpdateOffer offer;
    offer.current_version = m_config.current_version;
    offer.version = string_member(*doc, "version");
    offer.notes = string_member(*doc, "notes");
    offer.date = string_member(*doc, "pub_date");
    if (offer.version.empty()) return make_error("Manifeste de mise à jour invalide : version absente");
    auto platforms = doc->find("platforms");
    if (platforms == doc->end() || !platforms->is_object())
        return make_error("Manifeste de mise à jour invalide : plates-formes absentes");
    auto entry = platforms->find(m_config.target);
    // A release without a package for this platform is not an error: nothing is offered.
    if (entry == platforms->end()) return std::optional<UpdateOffer>();
    if (!entry->is_object()) return make_error("Manifeste de mise à jour invalide : entrée de plate-forme");
    offer.url = string_member(*entry, "url");
    offer.signature = string_member(*entry, "signature");
    if (!updater_url_allowed(offer.url))
        return make_error(fmt::format("Adresse du paquet de mise à jour refusée : {}", offer.url));
    // The result is dropped: this only refuses a malformed signature before the offer is shown.
    // The offer keeps the text, which is parsed again at installation.
    ZX_TRY(minisign_parse_signature(offer.signature));
    // Compared last, so a faulty manifest is reported even when its version is not newer.
    if (!version_is_newer(offer.version, m_config.current_version)) return std::optional<UpdateOffer>();

    std::lock_guard lock(m_lock);
    // A number is used up only by an offer that passed every check. The stored copy is what
    // download_and_install() works from, so the caller passes back nothing but the number.
    offer.rid = m_next_rid++;
    m_pending[offer.rid] = offer;
    return std::optional<UpdateOffer>(offer);
}

// Events come in the order Started, one Progress for each chunk, Finished. Finished marks the end
// of the download only: verification and installation follow and may still return an error.
Result<void> Updater::download_and_install(uint32_t rid, const ProgressSink& on_event) {
    UpdateOffer offer;
    {
        std::lock_guard lock(m_lock);
        auto it = m_pending.find(rid);
        if (it == m_pending.end()) return make_error("Mise à jour inconnue : vérifiez à nouveau");
        // One installation at a time: two would share the staging names in the install folder.
        if (m_installing) return make_error("Mise à jour déjà en cours");
        m_installing = true;
        // Copied, so the lock can be released for the long download while check() adds further
        // offers.
        offer = it->second;
    }
    // Resets the flag on every way out, including the returns hidden in the ZX_TRY macros. It is
    // declared only after this call has set the flag, so a call refused above can't clear the flag
    // of the one at work.
    struct Done {
        Updater* self;
        ~Done() {
            std::lock_guard lock(self->m_lock);
            self->m_installing = false;
        }
    } done{this};
    auto key = ZX_TRY(minisign_parse_public_key(m_config.pubkey));
    auto signature = ZX_TRY(minisign_parse_signature(offer.signature));
    auto emit = [&](json message) {
        if (on_event) on_event(message);
    };

    // The package is downloaded into the install folder itself so that the files extracted from
    // it later sit on the same file system as the ones they replace.
    TempFile download(temp_beside(m_config.install_dir, m_config.exe_name, "download"));
    // O_TRUNC empties a file left under the same name, and O_NOFOLLOW makes the open fail on a
    // symbolic link. Declared after `download`, the descriptor is closed before the file is
    // removed.
    Fd out(::open(download.path().c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC | O_NOFOLLOW, 0600));
    if (out.get() < 0) return make_error(fmt::format("Téléchargement de la mise à jour : {}", errno_text(errno)));

    bool started = false;
    // Sends Started once, whichever caller comes first: on_head with the announced length, or the
    // call after the transfer with 0. A length of 0 means unknown and leaves contentLength out.
    auto start = [&](uint64_t length) {
        if (started) return;
        started = true;
        json data = json::object();
        if (length > 0) data["contentLength"] = length;
        emit(json{{"event", "Started"}, {"data", data}});
    };
    HttpRequest req;
    req.url = offer.url;
    req.user_agent = m_config.user_agent;
    req.connect_timeout = m_config.connect_timeout;
    req.total_timeout = std::chrono::milliseconds(0);
    req.low_speed_time = m_config.stall_timeout;
    req.low_speed_bytes = 1;
    req.max_body_bytes = m_config.max_package_bytes;
    req.on_head = [&](const HttpResponse& head) -> Result<void> {
        // The status is tested before start(), so an error answer is not announced as a started
        // download.
        if (head.status < 200 || head.status > 299)
            return make_error(fmt::format("Téléchargement de la mise à jour : statut HTTP {}", head.status));
        uint64_t length = 0;
        auto text = head.header("Content-Length");
        if (!text.empty()) {
            // stoull throws on text that is not a number or is too large. The length only feeds
            // the progress display, so a bad one counts as unknown and the download goes on.
            try {
                length = std::stoull(text);
            } catch (...) {
                length = 0;
            }
        }
        start(length);
        return {};
    };
    req.on_chunk = [&](std::string_view chunk) -> Result<void> {
        ZX_TRY_VOID(write_all(out.get(), chunk));
        emit(json{{"event", "Progress"}, {"data", {{"chunkLength", chunk.size()}}}});
        return {};
    };
    auto res = http_perform(req);
    if (!res.ok()) return make_error(fmt::format("Téléchargement de la mise à jour : {}", res.error.chain()));
    if (res.value.status < 200 || res.value.status > 299)
        return make_error(fmt::format("Téléchargement de la mise à jour : statut HTTP {}", res.value.status));
    if (!updater_url_allowed(res.value.effective_url.empty() ? req.url : res.value.effective_url))
        return make_error("Téléchargement de la mise à jour : redirection refusée");
    start(0);
    // Write errors that the system had put off show up here, before the package is verified.
    if (::fsync(out.get()) != 0)
        return make_error(fmt::format("Téléchargement de la mise à jour : {}", errno_text(errno)));
    out.reset();
    emit(json{{"event", "Finished"}});

    // Nothing from the package reaches the install folder under a usable name before this.
    ZX_TRY_VOID(minisign_verify_file(key, signature, download.path(), m_config.max_package_bytes));
    ZX_TRY_VOID(install_update_archive(download.path(), m_config.install_dir, m_config.exe_name));
    // Destroyed before `done`, as locals go in reverse order, so the destructor of Done finds
    // m_lock free.
    std::lock_guard lock(m_lock);
    m_pending.clear();  // what was offered is installed now; a new check makes new offers
    return {};
}

namespace {

struct ZipCloser {
    // zip_discard closes the archive without writing anything back, which suits one opened for
    // reading.
    void operator()(zip_t* z) const { zip_discard(z); }
};
struct ZipFileCloser {
    void operator()(zip_file_t* f) const { zip_fclose(f); }
};

// Owns the temporary file until its rename. If the third entry fails, the destructors remove the
// first two as well.
struct StagedFile {
    std::string name;
    TempFile temp;
};

// Limit on the sum of the unpacked sizes: 2 shifted by 30 bits is 2147483648 bytes, or 2 GiB.
constexpr uint64_t kMaxInstalledBytes = 2ull << 30;

}  // namespace

// Works in two passes: every entry is checked, unpacked and synced under a temporary name, and
// only then do the renames begin. An error in the first pass leaves the installed files untouched.
Result<void> install_update_archive(const std::filesystem::path& archive, const std::filesystem::path& install_dir,
                                    const std::string& exe_name) {
    auto fail = [](const std::string& why) {
        return make_error(fmt::format("Installation de la mise à jour : {}", why));
    };
    int zerr = 0;
    std::unique_ptr<zip_t, ZipCloser> zip(zip_open(archive.c_str(), ZIP_RDONLY | ZIP_CHECKCONS, &zerr));
    if (!zip) {
        // Without an archive handle the message must be built from the bare code. The text belongs
        // to `e`, so it is copied before zip_error_fini releases it.
        zip_error_t e;
        zip_error_init_with_code(&e, zerr);
        std::string why = zip_error_strerror(&e);
        zip_error_fini(&e);
        return fail("archive illisible (" + why + ")");
    }
    zip_int64_t count = zip_get_num_entries(zip.get(), 0);
    std::set<std::string> names;
    std::vector<StagedFile> staged;
    uint64_t total = 0;
    for (zip_int64_t i = 0; i < count; ++i) {
        zip_stat_t st;
        if (zip_stat_index(zip.get(), static_cast<zip_uint64_t>(i), 0, &st) != 0) return fail("entrée illisible");
        std::string name = st.name ? st.name : "";
        if (!package_name_allowed(name)) return fail(fmt::format("nom de fichier refusé « {} »", name));
        if (!names.insert(name).second) return fail(fmt::format("fichier en double « {} »", name));
        zip_uint8_t opsys = 0;
        zip_uint32_t attributes = 0;
        mode_t mode = 0644;
        if (zip_file_get_external_attributes(zip.get(), static_cast<zip_uint64_t>(i), 0, &opsys, &attributes) == 0 &&
            opsys == ZIP_OPSYS_UNIX) {
            // Archives made on Unix keep the file mode in the upper 16 bits: 0x81ED0000 gives
            // 0100755, a regular file with execute permission. Links and folders are refused,
            // while a mode of 0 says nothing and is accepted. Only the execute permission is
            // carried over, as a choice between 0644 and 0755.
            mode_t unix_mode = static_cast<mode_t>(attributes >> 16);
            if (unix_mode != 0 && !S_ISREG(unix_mode)) return fail(fmt::format("« {} » n'est pas un fichier", name));
            if (unix_mode & 0111) mode = 0755;
        }
        // The program must be able to start even when the archive holds no mode for it.
        if (name == exe_name) mode = 0755;
        total += st.size;
        if (total > kMaxInstalledBytes) return fail("archive trop volumineuse");

        StagedFile file{name, TempFile(temp_beside(install_dir, name, "update"))};
        // O_EXCL refuses a name that already exists, so the file written is one created here. It
        // stays private to the user until it is complete.
        Fd fd(::open(file.temp.path().c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC | O_NOFOLLOW, 0600));
        if (fd.get() < 0) {
            file.temp.release();  // not ours: it was not created
            return fail(errno_text(errno));
        }
        std::unique_ptr<zip_file_t, ZipFileCloser> in(zip_fopen_index(zip.get(), static_cast<zip_uint64_t>(i), 0));
        if (!in) return fail(fmt::format("« {} » illisible", name));
        std::vector<char> buf(1 << 16);
        uint64_t written = 0;
        while (true) {
            zip_int64_t n = zip_fread(in.get(), buf.data(), buf.size());
            if (n < 0) return fail(fmt::format("« {} » illisible", name));
            if (n == 0) break;
            written += static_cast<uint64_t>(n);
            // Tested before the write, so an entry never puts more on disk than the size that was
            // counted for it.
            if (written > st.size) return fail(fmt::format("« {} » plus long qu'annoncé", name));
            if (auto r = write_all(fd.get(), std::string_view(buf.data(), static_cast<size_t>(n))); !r)
                return fail(r.error());
        }
        if (written != st.size) return fail(fmt::format("« {} » tronqué", name));
        // fchmod sets the exact mode whatever the umask is. The sync comes before the rename, so
        // that after a crash the final name does not stand for a file whose data was never stored.
        if (::fchmod(fd.get(), mode) != 0 || ::fsync(fd.get()) != 0) return fail(errno_text(errno));
        staged.push_back(std::move(file));
    }
    // Tested before the first rename, so a package without the program changes nothing.
    if (!names.count(exe_name)) return fail(fmt::format("l'archive ne contient pas « {} »", exe_name));

    // The executable goes last: until it is in place, a restart would still find the old program,
    // which works with the files it was shipped with only in the rare case of a failed rename.
    std::stable_partition(staged.begin(), staged.end(), [&](const StagedFile& f) { return f.name != exe_name; });
    // With the program "app", the entries "a", "app", "b" are now in the order "a", "b", "app".
    for (auto& file : staged) {
        auto target = install_dir / file.name;
        // A rename within one file system replaces the target in a single step. The running
        // process keeps using the old file, which lives on until it is no longer open.
        if (::rename(file.temp.path().c_str(), target.c_str()) != 0)
            return fail(fmt::format("« {} » : {}", path_display(target), errno_text(errno)));
        // The temporary name is gone now, so the destructor must not try to unlink it.
        file.temp.release();
    }
    if (auto r = sync_dir(install_dir); !r) return fail(r.error());
    return {};
}

}  // namespace zx
