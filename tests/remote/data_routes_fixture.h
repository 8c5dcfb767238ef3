#pragma once
// The read-only routes of a paired phone through the program's route table (no sockets): the
// application handle with its settings store and guide store, the fake provider as the active
// account, and one GET that answers status and body.

#include <memory>
#include <string>

#include "fakes/fake_provider.h"
#include "guide/guide_store.h"
#include "remote/handlers/routes.h"
#include "remote/remote_support.h"
#include "sources/sources.h"
#include "support/app_fixture.h"
#include "xtream/catalogue_search.h"

namespace zx::test {

struct Answered {
    unsigned status = 0;
    std::string body;
    std::string type;
};

class DataRoutesFixture {
public:
    DataRoutesFixture() {
        guide = std::make_unique<GuideStore>(fx.app.paths.data_dir, *fx.clock);
        fx.app.guide = guide.get();
        fx.app.catalogues = &catalogues;
        auto clients = std::make_shared<ClientsStore>();
        clients->file.clients.push_back(paired_client("c_1", kGoodToken));
        state = RemoteServerState{&fx.app, std::make_shared<PinStore>(), clients, 7710};
        router = std::make_unique<Router>(remote_router(state, {}));
    }
    ~DataRoutesFixture() {
        fx.runtime->stop_and_join();
        router.reset();
    }

    // Makes the fake provider the active account.
    void activate(const FakeProvider& provider) {
        Source s;
        s.name = "Fake";
        s.server = provider.server();
        s.username = provider.username();
        s.password = provider.password();
        auto added = sources_add(fx.credentials, s, [] { return uint64_t{1'700'000'000'000}; });
        if (!added) throw std::runtime_error(added.error());
    }

    Answered get(const std::string& target) {
        RemoteResponse res =
            run_task_on(fx.runtime->executor(), router->handle(authorized(http::verb::get, target), "127.0.0.1"));
        return {res.result_int(), res.body(), std::string(res[http::field::content_type])};
    }

    AppFixture fx;
    std::unique_ptr<GuideStore> guide;
    CatalogueSearchStore catalogues;
    RemoteServerState state;
    std::unique_ptr<Router> router;
};

// A player API answer of the fake provider replaced by a fixed JSON body.
inline TestHandler json_body(std::string body) {
    return [body = std::move(body)](const TestRequest&) {
        TestResponse r;
        r.body = body;
        r.content_type = "application/json";
        return r;
    };
}

}  // namespace zx::test
