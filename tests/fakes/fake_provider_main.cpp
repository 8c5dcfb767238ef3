// The fake provider as a program of its own, so that a person can try the desktop player
// against it: `make demo-provider`, then type the printed server, user name and password into
// the welcome form. `fake-provider --help` lists the options. It also serves an ffmpeg archive
// made from Debian's ffmpeg and prints the `make run` line of a build that installs it, so that
// recording can be tried from the program's own installation dialog.

#include <csignal>
#include <cstdlib>
#include <cstring>
#include <iostream>
#include <string>

#include "fakes/fake_provider.h"
#include "fakes/ffmpeg_archive.h"
#include "support/temp_dir.h"

namespace {

const char* const kUsage =
    "usage : fake-provider [--help] [--port N] [--channels N] [--films N] [--series N] [--user NOM] "
    "[--password MOT]\n";

[[noreturn]] void usage(const char* why) {
    std::cerr << "fake-provider : " << why << "\n" << kUsage;
    std::exit(2);
}

[[noreturn]] void help(const zx::test::FakeProviderOptions& defaults) {
    std::cout << "Fournisseur Xtream-Codes de test, sur 127.0.0.1 seulement.\n"
              << kUsage << "  --port N       port d'écoute (" << defaults.port
              << " par défaut, un port libre s'il est pris ; 0 : un port libre)\n"
              << "  --channels N   nombre de chaînes live (" << defaults.size.live_channels << ")\n"
              << "  --films N      nombre de films (" << defaults.size.films << ")\n"
              << "  --series N     nombre de séries (" << defaults.size.series << ")\n"
              << "  --user NOM     nom d'utilisateur accepté (" << defaults.username << ")\n"
              << "  --password MOT mot de passe accepté (" << defaults.password << ")\n"
              << "  --help         cette aide\n";
    std::exit(0);
}

int to_int(const char* text) {
    char* end = nullptr;
    long v = std::strtol(text, &end, 10);
    if (!end || *end || v < 0 || v > 10'000'000) usage("nombre attendu");
    return static_cast<int>(v);
}

}  // namespace

int main(int argc, char** argv) {
    zx::test::FakeProviderOptions options;
    options.port = 8787;
    options.size = zx::test::FakeCatalogueSize::large();
    bool port_given = false;
    for (int i = 1; i < argc; ++i) {
        std::string a = argv[i];
        if (a == "--help" || a == "-h") help(options);
        if (i + 1 >= argc) usage(("valeur manquante après " + a).c_str());
        const char* v = argv[++i];
        if (a == "--port")
            options.port = static_cast<unsigned short>(to_int(v)), port_given = true;
        else if (a == "--channels")
            options.size.live_channels = to_int(v);
        else if (a == "--films")
            options.size.films = to_int(v);
        else if (a == "--series")
            options.size.series = to_int(v);
        else if (a == "--user")
            options.username = v;
        else if (a == "--password")
            options.password = v;
        else
            usage(("option inconnue " + a).c_str());
    }

    // Signals are taken by sigwait below, so block them before any thread starts.
    sigset_t set;
    sigemptyset(&set);
    sigaddset(&set, SIGINT);
    sigaddset(&set, SIGTERM);
    pthread_sigmask(SIG_BLOCK, &set, nullptr);

    std::unique_ptr<zx::test::FakeProvider> provider;
    try {
        provider = std::make_unique<zx::test::FakeProvider>(options);
    } catch (const std::exception& e) {
        if (port_given && options.port != 0) {
            std::cerr << "fake-provider : port " << options.port << " indisponible (" << e.what() << ")\n";
            return 1;
        }
        options.port = 0;  // the default port is taken: any free one will do
        provider = std::make_unique<zx::test::FakeProvider>(options);
    }
    bool media = provider->prepare_media();
    zx::test::TempDir archive_dir;
    std::string archive_error;
    auto archive = zx::test::make_debian_ffmpeg_archive(archive_dir / "ffmpeg-debian.zip", &archive_error);

    std::cout << "Fournisseur de test prêt (Xtream-Codes, 127.0.0.1 seulement)\n"
              << "  Serveur           : " << provider->server() << "\n"
              << "  Nom d'utilisateur : " << provider->username() << "\n"
              << "  Mot de passe      : " << provider->password() << "\n"
              << "  Catalogue         : " << options.size.live_channels << " chaînes, " << options.size.films
              << " films, " << options.size.series << " séries, guide XMLTV sur "
              << options.size.guide_hours_before + options.size.guide_hours_after << " h\n"
              << "  Flux vidéo        : " << (media ? "clip MPEG-TS en boucle" : "indisponibles (ffmpeg)") << "\n";
    if (archive) {
        const std::string url = zx::test::serve_ffmpeg_archive(provider->http(), *archive, "/ffmpeg-debian.zip");
        std::cout << "  Archive ffmpeg    : ffmpeg de Debian (" << archive->size
                  << " octets) ; pour l'installer depuis le programme, le lancer ainsi :\n"
                  << "    make run FFMPEG_ARCHIVE_URL=" << url << " FFMPEG_ARCHIVE_SHA256=" << archive->sha256 << "\n";
    } else {
        std::cout << "  Archive ffmpeg    : indisponible (" << archive_error << ")\n";
    }
    std::cout << "Ctrl+C pour arrêter." << std::endl;

    int sig = 0;
    sigwait(&set, &sig);
    return 0;
}
