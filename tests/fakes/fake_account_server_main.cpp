// The fake account server as a program of its own, for trying the account pages by hand: start
// it, then start the program with ZEPHYRIX_API_URL set to the printed origin. Mails (magic links,
// password resets) are not sent: they are listed at the printed mailbox address. The sync routes
// answer on the same origin.
// Options: --port N (0, the default: any free port), --user EMAIL:PASSWORD (repeatable; without
// one, a demo account).

#include <csignal>
#include <cstdlib>
#include <iostream>
#include <memory>
#include <string>
#include <vector>

#include "fakes/fake_account_server.h"
#include "fakes/fake_sync_server.h"

namespace {

[[noreturn]] void usage(const std::string& why) {
    std::cerr << "fake-account-server : " << why << "\n"
              << "usage : fake-account-server [--port N] [--user COURRIEL:MOT_DE_PASSE]...\n";
    std::exit(2);
}

}  // namespace

int main(int argc, char** argv) {
    zx::test::FakeAccountOptions options;
    std::vector<std::pair<std::string, std::string>> users;
    for (int i = 1; i < argc; ++i) {
        std::string a = argv[i];
        if (i + 1 >= argc) usage("valeur manquante après " + a);
        std::string v = argv[++i];
        if (a == "--port") {
            char* end = nullptr;
            long port = std::strtol(v.c_str(), &end, 10);
            if (!end || *end || port < 0 || port > 65535) usage("port invalide");
            options.port = static_cast<unsigned short>(port);
        } else if (a == "--user") {
            auto colon = v.find(':');
            if (colon == std::string::npos || colon == 0) usage("--user COURRIEL:MOT_DE_PASSE attendu");
            users.emplace_back(v.substr(0, colon), v.substr(colon + 1));
        } else {
            usage("option inconnue " + a);
        }
    }
    if (users.empty()) users.emplace_back("demo@zephyrix.test", "demo-password");

    // Signals are taken by sigwait below, so block them before any thread starts.
    sigset_t set;
    sigemptyset(&set);
    sigaddset(&set, SIGINT);
    sigaddset(&set, SIGTERM);
    pthread_sigmask(SIG_BLOCK, &set, nullptr);

    std::unique_ptr<zx::test::FakeAccountServer> server;
    try {
        server = std::make_unique<zx::test::FakeAccountServer>(options);
    } catch (const std::exception& e) {
        std::cerr << "fake-account-server : port " << options.port << " indisponible (" << e.what() << ")\n";
        return 1;
    }
    for (const auto& [email, password] : users) server->add_user(email, password);
    // The sync routes on the same origin.
    zx::test::FakeSyncServer sync(*server);

    std::cout << "Serveur de comptes de test prêt (127.0.0.1 seulement)\n"
              << "  Origine      : " << server->origin() << "\n"
              << "  Clé publique : " << server->public_key_hex() << "\n"
              << "  Courrier     : " << server->origin() << "/_fake/mailbox\n";
    for (const auto& [email, password] : users) std::cout << "  Compte       : " << email << " / " << password << "\n";
    std::cout << "Lancer le programme avec ZEPHYRIX_API_URL=" << server->origin() << "\nCtrl+C pour arrêter."
              << std::endl;

    int sig = 0;
    sigwait(&set, &sig);
    return 0;
}
