// The fake DLNA renderer as a program of its own, so that a person can cast to it from a phone
// paired with the desktop player: `fake-renderer`, then open the phone's cast dialog. It prints
// every action it receives and what it fetched. `fake-renderer --help` lists the options.

#include <csignal>
#include <cstdlib>
#include <iostream>
#include <string>
#include <thread>

#include "fakes/fake_renderer.h"

namespace {

// Shared by usage() and help(), so both show the same option list.
const char* const kUsage = "usage : fake-renderer [--help] [--address IP] [--port N] [--name NOM]\n";

// Prints to stderr and exits with 2. Being [[noreturn]], it lets the option checks in main go on
// without an else.
[[noreturn]] void usage(const std::string& why) {
    std::cerr << "fake-renderer : " << why << "\n" << kUsage;
    std::exit(2);
}

// Shows the values `defaults` holds at that moment: options are read from left to right, so
// "--name X --help" prints X as the name.
[[noreturn]] void help(const zx::test::FakeRendererOptions& defaults) {
    std::cout << "Téléviseur DLNA de test : répond aux recherches SSDP, sert sa description, accepte\n"
              << "SetAVTransportURI et Play, puis lit l'adresse reçue comme un téléviseur.\n"
              << kUsage << "  --address IP   adresse de son serveur et de ses réponses (" << defaults.address << ")\n"
              << "  --port N       port de sa description (0 : un port libre, par défaut)\n"
              << "  --name NOM     nom affiché (" << defaults.friendly_name << ")\n"
              << "  --help         cette aide\n";
    std::exit(0);
}

}  // namespace

int main(int argc, char** argv) {
    zx::test::FakeRendererOptions options;
    for (int i = 1; i < argc; ++i) {
        const std::string a = argv[i];
        if (a == "--help" || a == "-h") help(options);
        // Every option apart from help takes a value, so a last argument without one stops here,
        // even if its name is unknown.
        if (i + 1 >= argc) usage("valeur manquante après " + a);
        const std::string v = argv[++i];
        if (a == "--address") {
            options.address = v;
        } else if (a == "--port") {
            char* end = nullptr;
            const long port = std::strtol(v.c_str(), &end, 10);
            // `*end` refuses trailing characters such as "80x". The range check makes the cast
            // below lossless, and a number too big for long is clamped by strtol and refused as
            // well.
            if (!end || *end || port < 0 || port > 65535) usage("port invalide");
            options.http_port = static_cast<unsigned short>(port);
        } else if (a == "--name") {
            options.friendly_name = v;
        } else {
            usage("option inconnue " + a);
        }
    }

    // Blocked before the renderer creates its threads, because they inherit this mask. Otherwise
    // SIGINT could reach one of them and end the process before the summary is printed.
    sigset_t set;
    sigemptyset(&set);
    sigaddset(&set, SIGINT);
    sigaddset(&set, SIGTERM);
    pthread_sigmask(SIG_BLOCK, &set, nullptr);

    std::unique_ptr<zx::test::FakeRenderer> renderer;
    try {
        // Works on a copy of `options`, whose name is printed below. A port already in use or a
        // failed group join ends up in the catch.
        renderer = std::make_unique<zx::test::FakeRenderer>(options);
    } catch (const std::exception& e) {
        std::cerr << "fake-renderer : " << e.what() << "\n";
        return 1;
    }
    std::cout << "Téléviseur de test prêt : « " << options.friendly_name << " »\n"
              << "  Description : " << renderer->description_url() << "\n"
              << "Ctrl+C pour arrêter ; il dit alors ce qu'il a reçu." << std::endl;

    int sig = 0;
    // Waits here while the renderer's threads do the work. The summary is read before the renderer
    // is destroyed; a fetch still running is not in it.
    sigwait(&set, &sig);
    std::cout << "Recherches reçues : " << renderer->searches() << "\n";
    for (const auto& action : renderer->actions())
        std::cout << "Action " << action.name << (action.current_uri.empty() ? "" : " : " + action.current_uri) << "\n";
    for (const auto& fetch : renderer->fetches())
        std::cout << "Lu " << fetch.url << " : HTTP " << fetch.status << ", " << fetch.content_type << ", "
                  << fetch.bytes << " octets" << (fetch.error.empty() ? "" : " (" + fetch.error + ")") << "\n";
    return 0;
}
