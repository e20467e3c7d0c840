/*
 * Takes the Update_Info from the task's data and publishes a status with release order.
 */
#include "src/dynamic/network/update.h"

#include "lib/platform/pool.h"

void update_thread_check(Pool_Task* task) {
  auto* info = (Update_Info*)task->data;
  info->status.store(Update_Status::none, std::memory_order_release);
}
