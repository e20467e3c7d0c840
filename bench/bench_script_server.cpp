/*
 * Measures what one script request costs, first as the serving step alone and then over a loopback
 * connection. Three benchmarks share a helper that fills a client slot by hand, as if a request
 * had arrived, and serves it in every iteration. The round trip starts a test loop, reads port and
 * token from a file, connects, shakes hands, and then times a ping and its reply.
 */
#include <benchmark/benchmark.h>

#include <cstdlib>
#include <string>

#include "lib/hash/hash.h"
#include "src/dynamic/scripting/scripting.h"
#include "tests/script_client.h"
#include "tests/script_test_loop.h"

namespace {

// The application thread's share of one request: checks, dispatch, reply
// text and header, with no sockets.
void serve_once(benchmark::State& state, const char* method, const std::string& body) {
  // Static, so one server is shared by all calls; the slot's request fields are therefore written
  // anew below.
  static Script_Server server{};
  Script_Context ctx{};
  ctx.commands = SCRIPT_COMMANDS;
  Script_Client& c = server.clients[0];
  c.authenticated = true;
  c.request_header = {};
  memcpy(c.request_header.magic, "OSTREVIN", 8);
  c.request_header.kind = (uint8_t)Script_Event_Kind::client_command;
  c.request_header.method_length = (uint8_t)strlen(method);
  memcpy(c.request_header.method, method, strlen(method));
  c.request_body.assign(body.begin(), body.end());
  c.request_header.body_length = (uint32_t)body.size();
  // Length and CRC must describe the body just assigned; both are computed once, outside the timed
  // loop.
  c.request_header.body_crc32 = hash_crc32(body.data(), body.size());
  for (auto _ : state) {
    c.pending.store(1);
    script_client_serve(&server, &ctx, &c);
    c.wake_count.store(0);
    benchmark::DoNotOptimize(c.reply_body.data());
  }
}

void BM_ScriptServePing(benchmark::State& state) { serve_once(state, "ping", ""); }
BENCHMARK(BM_ScriptServePing);

void BM_ScriptServePingWithParams(benchmark::State& state) {
  serve_once(state, "ping", R"({"clip":[12,3],"at_ns":1000000000,"name":"a title"})");
}
BENCHMARK(BM_ScriptServePingWithParams);

void BM_ScriptServeBatchOf100Pings(benchmark::State& state) {
  std::string body = "{\"commands\":[";
  for (int i = 0; i < 100; i++) body += std::string(i ? "," : "") + "{\"method\":\"ping\"}";
  body += "]}";
  serve_once(state, "batch", body);
}
BENCHMARK(BM_ScriptServeBatchOf100Pings);

// A whole ping over loopback: client send, receive thread, frame-loop wake,
// both passes, reply send, client receive.
void BM_ScriptPingRoundTrip(benchmark::State& state) {
  // mkdtemp writes the final name over the six X, so this must be a writable array.
  char dir[] = "/tmp/tarno-bench-script-XXXXXX";
  if (!mkdtemp(dir)) {
    state.SkipWithError("no temporary folder");
    return;
  }
  {
    // The inner block ends the loop's life before the folder is removed.
    Test_Frame_Loop loop;
    Script_Server_Options options;
    options.config_dir = std::string(dir) + "/config";
    loop.start(options, SCRIPT_COMMANDS);
    int port = 0;
    std::string token;
    std::string token_file = options.config_dir + "/script_server.json";
    // Polls up to 2,000 times with a 1 ms sleep after each miss, so it waits about two seconds
    // before giving up.
    for (int i = 0; i < 2000 && !test_script_read_token_file(token_file, &port, &token); i++) {
      usleep(1000);
    }
    Test_Script_Client c;
    if (!test_script_connect(&c, port) || !test_script_handshake(&c, token)) {
      state.SkipWithError("no server");
    } else {
      Test_Script_Frame ping;
      ping.method = "ping";
      Test_Script_Reply reply;
      for (auto _ : state) {
        if (!test_script_send(&c, ping) || !test_script_receive(&c, &reply)) {
          state.SkipWithError("no reply");
          break;
        }
      }
    }
    test_script_close(&c);
  }
  std::system((std::string("rm -rf '") + dir + "'").c_str());
}
// Other threads do part of the work, so wall time is measured instead of this thread's CPU time.
BENCHMARK(BM_ScriptPingRoundTrip)->UseRealTime();

}  // namespace
