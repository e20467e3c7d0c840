#pragma once
// The update check as the start-up sees it. The check itself is not built
// yet: the task ends at once and leaves the status "not checked".

#include <atomic>
#include <cstdint>

struct Pool_Task;

enum class Update_Status : uint8_t { none = 0, checking = 1, up_to_date = 2, available = 3, failed = 4 };

struct Update_Info {
  std::atomic<Update_Status> status;  // written by the update task (release)
};

// Pool task: asks for the newest version; the data is the `Update_Info`.
void update_thread_check(Pool_Task* task);
