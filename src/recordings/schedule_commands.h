#pragma once
#include "core/dispatcher.h"

namespace zx {

// The scheduled-recording commands of `App::recording_scheduler`: "recording_schedule_add",
// "recording_schedule_cancel", "recording_schedule_cancel_occurrence",
// "recording_schedule_cancel_series" and "recording_schedule_purge_finished" as tasks,
// "recording_schedule_list" on the main thread. A change is saved before anything is announced;
// when the save fails the entries are put back and the save's message is the answer.
void register_schedule_commands(CommandTable& table);

}  // namespace zx
