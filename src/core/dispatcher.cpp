/*
 * Finds a command by name, runs it on the calling thread or as a spawned coroutine, and delivers
 * its result through a Responder. The responder travels with the work: it stays in the invocation
 * for a main-thread command and moves into the coroutine for the other two modes. A set m_sink
 * means that the answer is still owed. Delivering clears both sinks before the call, and
 * destroying or replacing a responder that still owes an answer delivers an error.
 */
#include "core/dispatcher.h"

#include <fmt/format.h>

namespace zx {

Responder::Responder(std::string command, Sink sink, TextSink text_sink)
    : m_command(std::move(command)), m_sink(std::move(sink)), m_text_sink(std::move(text_sink)) {}

// A moved-from std::function may still hold its target, so both sinks are emptied explicitly;
// otherwise the source's destructor could answer a second time.
Responder::Responder(Responder&& other) noexcept
    : m_command(std::move(other.m_command)),
      m_sink(std::exchange(other.m_sink, nullptr)),
      m_text_sink(std::exchange(other.m_text_sink, nullptr)) {}

Responder& Responder::operator=(Responder&& other) noexcept {
    if (this != &other) {
        // The invocation held until now loses its responder here, so it gets its error before
        // m_command, which that message names, is overwritten.
        if (m_sink) answer(make_error(fmt::format("Commande {} interrompue", m_command)));
        m_command = std::move(other.m_command);
        m_sink = std::exchange(other.m_sink, nullptr);
        m_text_sink = std::exchange(other.m_text_sink, nullptr);
    }
    return *this;
}

Responder::~Responder() {
    if (m_sink) answer(make_error(fmt::format("Commande {} interrompue", m_command)));
}

void Responder::answer(Result<json> result) {
    if (!m_sink) return;
    auto sink = std::exchange(m_sink, nullptr);
    m_text_sink = nullptr;
    sink(std::move(result));
}

void Responder::answer_text(Result<JsonText> result) {
    if (!m_sink) return;
    if (m_text_sink) {
        auto sink = std::exchange(m_text_sink, nullptr);
        m_sink = nullptr;
        sink(std::move(result));
        return;
    }
    if (!result) return answer(result.take_error());
    auto value = parse_json(result->text);
    if (!value)
        return answer(make_error(fmt::format("Commande {} : réponse illisible ({})", m_command, value.error())));
    answer(std::move(value));
}

void CommandTable::add_main(std::string_view name, MainCommand fn) {
    // The map key is a view of the heap string owned by m_names, not of the caller's name, so it
    // outlives this call and the vector's growth. Registering a name again replaces its handler.
    m_names.push_back(std::make_unique<std::string>(name));
    m_entries[*m_names.back()] = CommandEntry{CommandMode::MainThread, std::move(fn), {}, {}};
}

void CommandTable::add_task(std::string_view name, TaskCommand fn) {
    m_names.push_back(std::make_unique<std::string>(name));
    m_entries[*m_names.back()] = CommandEntry{CommandMode::Task, {}, std::move(fn), {}};
}

void CommandTable::add_text_task(std::string_view name, TextTaskCommand fn) {
    m_names.push_back(std::make_unique<std::string>(name));
    m_entries[*m_names.back()] = CommandEntry{CommandMode::TextTask, {}, {}, std::move(fn)};
}

const CommandEntry* CommandTable::find(std::string_view name) const {
    auto it = m_entries.find(name);
    return it == m_entries.end() ? nullptr : &it->second;
}

std::vector<std::string> CommandTable::names() const {
    std::vector<std::string> out;
    for (const auto& [name, _] : m_entries) out.emplace_back(name);
    return out;
}

namespace {
// The context, arguments and responder are taken by value so that they live in the coroutine frame
// across suspension; entry stays a pointer, so the table must outlive the task.
Task<void> run_task(const CommandEntry* entry, CommandContext ctx, Args args, Responder responder) {
    auto result = co_await entry->task(std::move(ctx), std::move(args));
    responder.answer(std::move(result));
}

Task<void> run_text_task(const CommandEntry* entry, CommandContext ctx, Args args, Responder responder) {
    auto result = co_await entry->text_task(std::move(ctx), std::move(args));
    responder.answer_text(std::move(result));
}
}  // namespace

bool command_dispatch(const CommandTable& table, App& app, Invocation& inv) {
    const CommandEntry* entry = table.find(inv.command);
    // Nothing has been moved out of inv yet, so the caller can still answer through its responder.
    if (!entry) return false;
    CommandContext ctx{&app, inv.window};
    Args args(inv.command, std::move(inv.args));
    if (entry->mode == CommandMode::MainThread) {
        inv.responder.answer(entry->main(ctx, args));
    } else if (entry->mode == CommandMode::Task) {
        app.runtime->spawn(run_task(entry, std::move(ctx), std::move(args), std::move(inv.responder)));
    } else {
        app.runtime->spawn(run_text_task(entry, std::move(ctx), std::move(args), std::move(inv.responder)));
    }
    return true;
}

void command_invoke(const CommandTable& table, App& app, Invocation inv) {
    if (!command_dispatch(table, app, inv))
        inv.responder.answer(make_error(fmt::format("Command {} not found", inv.command)));
}

}  // namespace zx
