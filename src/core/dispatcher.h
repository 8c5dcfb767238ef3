#pragma once
// The command dispatcher: every request of the pages is a named command with a JSON object of
// arguments. A short command runs to completion on the main thread; every other command runs
// as a task on the runtime and the dispatcher returns at once. Either way the command answers
// exactly once, with a JSON value or an error string.
//
// Each subsystem registers its own commands from its own folder ("register_*_commands"), so a
// command's name finds its handler with one grep.

#include <functional>
#include <memory>
#include <string>
#include <string_view>
#include <unordered_map>

#include "core/app.h"
#include "core/command_args.h"
#include "util/json.h"
#include "util/result.h"
#include "util/runtime.h"

namespace zx {

// One-shot answer of an invocation. Move-only; callable from any thread. A responder dropped
// without an answer still answers (with an error), so a page never waits forever.
//
// An answer can also come already written as JSON text (`answer_text`), for commands whose
// answers are too large to hold as a JSON value. A receiver that sends answers on as text (the
// page bridge) gives a text sink as well and gets that text unchanged; any other receiver gets
// the text read back into a JSON value through its one sink.
class Responder {
public:
    using Sink = std::function<void(Result<json>)>;
    using TextSink = std::function<void(Result<JsonText>)>;
    Responder() = default;
    Responder(std::string command, Sink sink, TextSink text_sink = {});
    Responder(Responder&& other) noexcept;
    Responder& operator=(Responder&& other) noexcept;
    Responder(const Responder&) = delete;
    Responder& operator=(const Responder&) = delete;
    ~Responder();

    void answer(Result<json> result);
    void answer_text(Result<JsonText> result);
    bool answered() const { return !m_sink; }

private:
    std::string m_command;
    Sink m_sink;
    TextSink m_text_sink;
};

struct Invocation {
    std::string command;
    StrictJson args;     // the argument object as received
    std::string window;  // label of the invoking window: "main" or "player-overlay"
    Responder responder;
};

// What a command body gets besides its arguments.
struct CommandContext {
    App* app = nullptr;
    std::string window;
};

enum class CommandMode { MainThread, Task, TextTask };

using MainCommand = std::function<Result<json>(CommandContext&, const Args&)>;
using TaskCommand = std::function<Task<Result<json>>(CommandContext, Args)>;
// A task whose answer is already JSON text (see `Responder::answer_text`).
using TextTaskCommand = std::function<Task<Result<JsonText>>(CommandContext, Args)>;

struct CommandEntry {
    CommandMode mode;
    MainCommand main;
    TaskCommand task;
    TextTaskCommand text_task;
};

class CommandTable {
public:
    void add_main(std::string_view name, MainCommand fn);
    void add_task(std::string_view name, TaskCommand fn);
    void add_text_task(std::string_view name, TextTaskCommand fn);
    const CommandEntry* find(std::string_view name) const;
    size_t size() const { return m_entries.size(); }
    std::vector<std::string> names() const;

private:
    // Keys point into m_names, which never reallocates its strings' storage (node-based).
    std::unordered_map<std::string_view, CommandEntry> m_entries;
    std::vector<std::unique_ptr<std::string>> m_names;
};

// Runs the invocation when its name is known and gives true; gives false (and answers nothing)
// for an unknown name. Called on the main thread.
bool command_dispatch(const CommandTable& table, App& app, Invocation& invocation);

// The shell's side: dispatch, and answer "Command {name} not found" for an unknown name.
void command_invoke(const CommandTable& table, App& app, Invocation invocation);

}  // namespace zx
