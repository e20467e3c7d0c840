// One request as the server's application-thread step sees it: a frame
// header from the wire and any body. Whatever arrives, the reply must be one
// well-formed JSON object with a single "result" or "error" member, and its
// header must describe it.
#include <sanitizer/lsan_interface.h>

#include <cstdlib>
#include <cstring>

#include <nlohmann/json.hpp>

#include <vector>

#include "lib/hash/hash.h"
#include "src/dynamic/scripting/scripting.h"
#include "tests/core_harness.h"

namespace {

struct Fuzz_App {
  Script_Context* ctx;
  int quits;
};

void fuzz_checkpoint(void* user, bool, const char*) {
  auto* app = (Fuzz_App*)user;
  if (app->ctx->script_batch_active) app->ctx->script_batch_changed = true;
}
bool fuzz_quit(void* user) { return ((Fuzz_App*)user)->quits++ % 2 == 0; }

// The document commands run on a real application core, started once; the
// rows that reach the file system or run editor actions are left out, so
// fuzzed paths never touch the machine.
Core_Harness* fuzz_core;
std::vector<Script_Command> fuzz_commands;

void fuzz_core_stop() {
  __lsan_unregister_root_region(fuzz_core->app(), sizeof(App_State));
  core_harness_stop(fuzz_core);
  delete fuzz_core;
}

void fuzz_core_start() {
  fuzz_core = new Core_Harness();
  core_harness_start(fuzz_core);
  // The state block is a mapping of its own; the leak checker must look
  // inside it to see what the document still owns between inputs.
  __lsan_register_root_region(fuzz_core->app(), sizeof(App_State));
  atexit(fuzz_core_stop);
  for (const Script_Command& row : SCRIPT_COMMANDS) {
    std::string_view name = row.name;
    if (name == "project.save" || name == "project.open" || name == "action.run") continue;
    fuzz_commands.push_back(row);
  }
}

}  // namespace

extern "C" int LLVMFuzzerInitialize(int*, char***) {
  fuzz_core_start();
  return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  // Byte 0: bit 0 the connection passed the handshake, bit 1 the checksum is
  // made right (so the fuzzer reaches the body decoder), bit 2 the framing
  // fields are made valid. Then the header and the body.
  if (size < 1 + SCRIPT_HEADER_SIZE) return 0;
  static Script_Server server{};
  static Script_Context ctx{};
  static Fuzz_App app{};
  ctx.commands = fuzz_commands;
  ctx.app = fuzz_core->app();
  ctx.project = &fuzz_core->app()->project;
  ctx.procs.history_checkpoint = fuzz_checkpoint;
  ctx.procs.queue_quit = fuzz_quit;
  ctx.user = &app;
  ctx.script_batch_active = false;
  ctx.script_batch_changed = false;
  app.ctx = &ctx;
  memset(server.token, 'a', sizeof server.token);

  Script_Client& c = server.clients[0];
  script_event_header_decode(data + 1, &c.request_header);
  size_t body_size = size - 1 - SCRIPT_HEADER_SIZE;
  if (data[0] & 4) {
    // Bit 2: a frame the receive thread would pass, with the fuzzed method and body.
    memcpy(c.request_header.magic, "OSTREVIN", 8);
    c.request_header.method_length %= 33;
    c.request_header.body_length = (uint32_t)body_size;
  }
  if (!script_event_header_framing_ok(c.request_header)) return 0;
  if (c.request_header.body_length != body_size) return 0;
  c.request_body.assign(data + 1 + SCRIPT_HEADER_SIZE, data + size);
  if (data[0] & 2) c.request_header.body_crc32 = hash_crc32(c.request_body.data(), body_size);
  c.authenticated = (data[0] & 1) != 0;
  c.wake_count.store(0);
  script_client_serve(&server, &ctx, &c);

  if (ctx.script_batch_active || ctx.script_batch_changed) std::abort();
  nlohmann::json reply = nlohmann::json::parse(c.reply_body, nullptr, false);
  if (reply.is_discarded() || !reply.is_object() || reply.size() != 1) std::abort();
  if (!reply.contains("result") && !reply.contains("error")) std::abort();
  if (reply.contains("error")) {
    const nlohmann::json& e = reply["error"];
    if (!e.is_object() || e.size() != 2 || !e["code"].is_string() || !e["message"].is_string() ||
        e["message"].get<std::string>().empty()) {
      std::abort();
    }
  }
  const Script_Event_Header& r = c.reply_header;
  if (r.kind != 3 || r.body_length != c.reply_body.size() ||
      r.body_crc32 != hash_crc32(c.reply_body.data(), c.reply_body.size()) ||
      r.request_id != c.request_header.request_id ||
      memcmp(r.method, c.request_header.method, 32) != 0) {
    std::abort();
  }
  return 0;
}
