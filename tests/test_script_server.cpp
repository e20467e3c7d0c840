// The script server over real loopback sockets, with a frame-loop thread that
// runs the two server passes the way the application does.

#include <gtest/gtest.h>

#include <arpa/inet.h>
#include <errno.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <fstream>
#include <mutex>
#include <thread>

#include "src/dynamic/scripting/scripting.h"
#include "tests/development_rows_unknown.h"
#include "tests/test_files.h"
#include "tests/script_client.h"
#include "tests/script_test_loop.h"

namespace {

using nlohmann::json;
using namespace std::chrono_literals;

// Both texts go out under the code bad_token. The first answers a handshake whose body is not the
// token, the second a command that arrives before any handshake.
const char* const TOKEN_ERROR_HANDSHAKE =
    "The body of the handshake must be the token from script_server.json";
const char* const TOKEN_ERROR_FIRST =
    "The first event must be a handshake with the token from script_server.json";

// The result is the number of the pass that ran the handler, so a client can tell over the socket
// where its command ran: 0 for the first pass, 1 for the second. The cast is unchecked, so the
// handler may only serve a context whose user is a Test_Frame_Loop.
Script_Error cmd_which_pass(Script_Context* ctx, const Script_Params&, Script_Text* out) {
  script_write_int(out, ((Test_Frame_Loop*)ctx->user)->current_pass);
  return {};
}

// The rows share one handler and differ in the name and the two flags. The first flag makes a name
// answer unknown_method, the second moves the command to the pass at the end of the frame.
const Script_Command PASS_COMMANDS[] = {
    {"ping", "", {}, nullptr, false, false, cmd_which_pass},
    {"ui.read", "", {}, nullptr, false, true, cmd_which_pass},
    {"ui.hidden", "", {}, nullptr, true, true, cmd_which_pass},
};

// loop is declared after dir and is therefore destroyed first, while the folder object still
// exists. Keep that order, since the server's files lie in that folder.
struct Script_Server_Test : ::testing::Test {
  Temp_Folder dir;
  Test_Frame_Loop loop;
  // port and token hold what the last successful read of the token file gave. A test that restarts
  // the server must copy the old values before it reads again.
  int port = 0;
  std::string token;

  std::string token_path() const { return dir.path + "/config/script_server.json"; }

  // Must come before connect(), which needs the port and token read here. A failed ASSERT returns
  // from this helper alone: the test body goes on, with the failure recorded.
  void start(int64_t handshake_timeout_ms = 10000, Script_Accept_Proc accept_proc = nullptr,
             std::span<const Script_Command> table = SCRIPT_COMMANDS) {
    Script_Server_Options options;
    options.config_dir = dir.path + "/config";
    options.handshake_timeout_ms = handshake_timeout_ms;
    options.accept_proc = accept_proc;
    loop.start(options, table);
    ASSERT_TRUE(wait_token_file());
  }

  // Up to 2000 tries with a sleep of at least 1 ms after each, so a server that does not come up
  // costs two seconds or more. A failed read only means "not yet", which lets a test begin with
  // some other file at that path.
  bool wait_token_file() {
    for (int i = 0; i < 2000; i++) {
      if (test_script_read_token_file(token_path(), &port, &token)) return true;
      std::this_thread::sleep_for(1ms);
    }
    return false;
  }

  // With handshake false the connection stays in its first state, for tests that choose their own
  // first frame.
  void connect(Test_Script_Client* c, bool handshake = true) {
    ASSERT_TRUE(test_script_connect(c, port));
    if (handshake) {
      ASSERT_TRUE(test_script_handshake(c, token));
    }
  }
};

TEST_F(Script_Server_Test, TokenFileListenerAndHandshake) {
  start();
  struct stat st;
  // lstat does not follow links, so a link at this path would fail the regular-file check even
  // with a regular file behind it.
  ASSERT_EQ(lstat(token_path().c_str(), &st), 0);
  EXPECT_TRUE(S_ISREG(st.st_mode));
  EXPECT_EQ(st.st_mode & 0777, 0600u);
  ASSERT_EQ(stat((dir.path + "/config").c_str(), &st), 0);
  EXPECT_EQ(st.st_mode & 0777, 0700u);

  // Bound to 127.0.0.1 alone: another loopback address gets no connection.
  Test_Script_Client other;
  EXPECT_FALSE(test_script_connect(&other, port, "127.0.0.2"));

  Test_Script_Client c;
  ASSERT_TRUE(test_script_connect(&c, port));
  Test_Script_Frame hello;
  // Kind 1 is the handshake. Its body is the bare token, not JSON.
  hello.kind = 1;
  hello.body = token;
  hello.request_id = 77;
  ASSERT_TRUE(test_script_send(&c, hello));
  Test_Script_Reply r;
  ASSERT_TRUE(test_script_receive(&c, &r));
  EXPECT_EQ(r.body, R"({"result":{"version":"0.5.2"}})");

  Test_Script_Frame ping;
  ping.method = "ping";
  ping.method_fill = 'z';  // every method byte comes back, the ones after the name too
  // The top bit is set, so an id that passed through a signed or narrower type would come back
  // changed.
  ping.request_id = 0xDEADBEEF;
  ASSERT_TRUE(test_script_send(&c, ping));
  ASSERT_TRUE(test_script_receive(&c, &r));
  EXPECT_EQ(r.magic, "OSTREVIN");
  EXPECT_EQ(r.version_major, 0);
  EXPECT_EQ(r.version_minor, 1);
  EXPECT_EQ(r.kind, 3);
  EXPECT_EQ(r.method_length, 4);
  // The method field has 32 bytes: 4 for the name and 28 of fill. Only method_length tells where
  // the name ends.
  EXPECT_EQ(r.method_field, "ping" + std::string(28, 'z'));
  EXPECT_EQ(r.request_id, 0xDEADBEEFu);
  EXPECT_EQ(r.body, R"({"result":"pong"})");
  EXPECT_EQ(r.body_crc32, test_script_crc32(r.body));
  int64_t now_s = std::chrono::duration_cast<std::chrono::seconds>(
                      std::chrono::system_clock::now().time_since_epoch()).count();
  // The reply carries nanoseconds since the epoch. Both sides are cut to whole seconds, and the
  // tolerance of 5 leaves room for a slow run.
  EXPECT_NEAR((double)(r.timestamp_ns / 1000000000), (double)now_s, 5.0);
}

TEST_F(Script_Server_Test, RepliedErrorsThenClose) {
  start();
  struct Case {
    const char* what;
    bool handshake_first;
    Test_Script_Frame frame;
    const char* code;
    const char* message;
  };
  Test_Script_Frame command;
  command.method = "ping";
  // Two faults in one frame, a major version of 1 and a fixed wrong checksum. Only the fault
  // judged first is reported, so the expected bad_version pins the order of the checks.
  Test_Script_Frame v1 = command;
  v1.version_major = 1;
  v1.crc = 12345;
  Test_Script_Frame bad_crc = command;
  bad_crc.body = "{}";
  bad_crc.crc = 1;
  Test_Script_Frame long_token;
  long_token.kind = 1;
  // One byte longer than the token: the comparison is exact and trims no line break.
  long_token.body = token + "\n";
  Test_Script_Frame wrong_token;
  wrong_token.kind = 1;
  wrong_token.body = std::string(64, 'a');
  Test_Script_Frame reply_kind = command;
  reply_kind.kind = 3;
  // Sent without a handshake, yet the expected code is bad_kind and not bad_token: the kind is
  // judged before the question of whether a handshake has taken place.
  Test_Script_Frame kind_7 = command;
  kind_7.kind = 7;
  Case cases[] = {
      {"command first", false, command, "bad_token", TOKEN_ERROR_FIRST},
      {"version judged before crc", true, v1, "bad_version",
       "This Tarno uses the event version 0.1"},
      {"crc", true, bad_crc, "bad_checksum", "The checksum is not the CRC-32 of the body"},
      {"token with a line break", false, long_token, "bad_token", TOKEN_ERROR_HANDSHAKE},
      {"wrong token", false, wrong_token, "bad_token", TOKEN_ERROR_HANDSHAKE},
      {"reply kind", true, reply_kind, "bad_kind",
       "Tarno accepts the kinds handshake, heartbeat, client_command, and close"},
      {"kind 7", false, kind_7, "bad_kind",
       "Tarno accepts the kinds handshake, heartbeat, client_command, and close"},
  };
  // Each case needs a connection of its own, because the server closes it after the error reply.
  for (const Case& c : cases) {
    Test_Script_Client client;
    connect(&client, c.handshake_first);
    ASSERT_TRUE(test_script_send(&client, c.frame));
    Test_Script_Reply r;
    ASSERT_TRUE(test_script_receive(&client, &r)) << c.what;
    json body = json::parse(r.body);
    EXPECT_EQ(body, json({{"error", {{"code", c.code}, {"message", c.message}}}})) << c.what;
    EXPECT_TRUE(test_script_closed_without_reply(&client)) << c.what;
    test_script_close(&client);
  }
}

TEST_F(Script_Server_Test, FramingFaultsCloseWithoutReplyOrParsing) {
  start();
  Test_Script_Frame bad_magic;
  bad_magic.method = "ping";
  // Differs from the right magic in the case of one letter, the seventh.
  bad_magic.magic = "OSTREViN";
  Test_Script_Frame long_name;
  long_name.method = "ping";
  // One more than the 32 bytes the method field can hold.
  long_name.method_length = 33;
  Test_Script_Frame big_body;
  big_body.method = "ping";
  // One more than the largest body allowed, 1048576. Only the announced length is that large, so
  // the server must close on the header and not wait for the bytes.
  big_body.body_length = 1048577;
  Test_Script_Frame closing;
  // Kind 254 is a regular close request and no fault. It is in this list because the outcome is
  // the same: the connection ends without a reply.
  closing.kind = 254;
  const Test_Script_Frame frames[] = {bad_magic, long_name, big_body, closing};
  for (bool handshake : {false, true}) {
    for (const Test_Script_Frame& f : frames) {
      Test_Script_Client c;
      connect(&c, handshake);
      // Read after connect(), so that whatever a handshake adds to the counter is not blamed on
      // the frame under test.
      int redraws = loop.redraws;
      ASSERT_TRUE(test_script_send(&c, f));
      EXPECT_TRUE(test_script_closed_without_reply(&c)) << f.magic << " " << (int)f.kind;
      EXPECT_EQ(loop.redraws, redraws) << "the frame loop must not see it";
      test_script_close(&c);
    }
  }
  // What a browser sends to a local port: refused on the header alone.
  Test_Script_Client c;
  connect(&c, false);
  int redraws = loop.redraws;
  std::string http =
      "POST / HTTP/1.1\r\nHost: 127.0.0.1\r\nContent-Type: text/plain\r\nContent-Length: "
      "2\r\n\r\n{}";
  http.resize(200, ' ');
  ASSERT_TRUE(test_script_send_bytes(&c, http.data(), http.size()));
  EXPECT_TRUE(test_script_closed_without_reply(&c));
  EXPECT_EQ(loop.redraws, redraws);
}

// Unlike the faults that end a connection, everything here runs over one connection: an unreadable
// body or an unknown name gets an error reply, and the next call must still work.
TEST_F(Script_Server_Test, BodiesAndConnectionsThatStay) {
  start();
  Test_Script_Client c;
  connect(&c, false);
  // Heartbeats are honoured before the handshake and get no reply.
  Test_Script_Frame beat;
  beat.kind = 2;
  ASSERT_TRUE(test_script_send(&c, beat));
  EXPECT_TRUE(test_script_silent_for(&c, 100));
  ASSERT_TRUE(test_script_handshake(&c, token));

  Test_Script_Frame minor7;
  minor7.method = "ping";
  // A different minor version is accepted, while a different major version is refused with
  // bad_version.
  minor7.version_minor = 7;
  Test_Script_Reply r;
  ASSERT_TRUE(test_script_send(&c, minor7));
  ASSERT_TRUE(test_script_receive(&c, &r));
  EXPECT_EQ(r.body, R"({"result":"pong"})");

  Test_Script_Frame empty_crc0;
  empty_crc0.method = "app.info";
  // The CRC-32 of no bytes is 0, so a zero checksum is the right one for an empty body and is no
  // sign for "not set".
  empty_crc0.crc = 0;
  ASSERT_TRUE(test_script_send(&c, empty_crc0));
  ASSERT_TRUE(test_script_receive(&c, &r));
  EXPECT_EQ(json::parse(r.body)["result"]["os"], "linux");

  EXPECT_EQ(
      *test_script_call(&c, "ping", "[1,2]"),
      json::parse(R"({"error":{"code":"bad_json","message":"The body is not a JSON object"}})"));
  EXPECT_EQ(
      *test_script_call(&c, "ping", "{oops"),
      json::parse(R"({"error":{"code":"bad_json","message":"The body is not a JSON object"}})"));
  EXPECT_EQ(
      *test_script_call(&c, "Ping", "{}"),
      json::parse(
          R"({"error":{"code":"unknown_method","message":"No command has the name \"Ping\""}})"));
  EXPECT_EQ(*test_script_call(&c, "ping", "{/* fine */}"), json::parse(R"({"result":"pong"})"));

  // The largest body the header may announce.
  std::string big = "{\"pad\":\"" + std::string(1048576 - 10, 'x') + "\"}";
  // The text around the padding takes 10 bytes, 8 before it and 2 after, so 1048566 letters give
  // 1048576 in all.
  ASSERT_EQ(big.size(), 1048576u);
  EXPECT_EQ(*test_script_call(&c, "ping", big), json::parse(R"({"result":"pong"})"));
  EXPECT_EQ(*test_script_call(&c, "batch", R"({"commands":[{"method":"ping"}]})"),
            json::parse(R"({"result":[{"result":"pong"}]})"));
}

TEST_F(Script_Server_Test, AppQuitAnswersOnlyWhatHappened) {
  start();
  Test_Script_Client c;
  connect(&c);
  EXPECT_EQ(*test_script_call(&c, "app.quit"), json::parse(R"({"result":true})"));
  EXPECT_EQ(loop.quits, 1);
  // The loop now refuses to queue a quit. The command must answer with an error, and the counter
  // must stay at 1.
  loop.quit_queues = false;
  json r = *test_script_call(&c, "app.quit");
  EXPECT_EQ(r["error"]["code"], "failed");
  EXPECT_EQ(loop.quits, 1);

  // The stop that follows a quit still delivers the reply, then closes.
  loop.quit_queues = true;
  loop.quit_stops_server = true;
  EXPECT_EQ(*test_script_call(&c, "app.quit"), json::parse(R"({"result":true})"));
  EXPECT_TRUE(test_script_closed_without_reply(&c));
  // Lets the frame loop go round before the check that the token file is gone.
  loop.wait_frames(2);
  EXPECT_NE(access(token_path().c_str(), F_OK), 0);
}

TEST_F(Script_Server_Test, IdleConnectionsCannotHoldTheSlots) {
  start(/*handshake_timeout_ms=*/300);
  Test_Script_Client idle[4];
  for (Test_Script_Client& c : idle) connect(&c, false);
  // A slow drip of heartbeats does not buy more time.
  Test_Script_Frame beat;
  beat.kind = 2;
  // Three beats 50 ms apart all fall well inside the 300 ms, so the connection should still be
  // open at each send.
  for (int i = 0; i < 3; i++) {
    ASSERT_TRUE(test_script_send(&idle[0], beat));
    std::this_thread::sleep_for(50ms);
  }
  for (Test_Script_Client& c : idle) EXPECT_TRUE(test_script_closed_without_reply(&c, 3000));

  // This handshake can only be answered if the four idle connections have given their slots back.
  Test_Script_Client good;
  connect(&good);
  std::this_thread::sleep_for(500ms);  // past the handshake time-out: it no longer applies
  EXPECT_EQ(*test_script_call(&good, "ping"), json::parse(R"({"result":"pong"})"));
}

TEST_F(Script_Server_Test, FifthClientWaitsForASlot) {
  start();
  Test_Script_Client four[4];
  for (Test_Script_Client& c : four) connect(&c);
  Test_Script_Client fifth;
  ASSERT_TRUE(test_script_connect(&fifth, port));  // sits in the listen backlog
  Test_Script_Frame hello;
  hello.kind = 1;
  hello.body = token;
  // The kernel completes the connection and buffers these bytes although no server thread has
  // accepted it yet. The reply comes once a slot is free, without a second send.
  ASSERT_TRUE(test_script_send(&fifth, hello));
  EXPECT_TRUE(test_script_silent_for(&fifth, 200));
  test_script_close(&four[2]);
  Test_Script_Reply r;
  ASSERT_TRUE(test_script_receive(&fifth, &r));
  EXPECT_EQ(r.body, R"({"result":{"version":"0.5.2"}})");
  for (Test_Script_Client& c : four) {
    // Passes over four[2], which was closed above.
    if (c.fd >= 0) {
      EXPECT_EQ(*test_script_call(&c, "ping"), json::parse(R"({"result":"pong"})"));
    }
  }
}

// Counts every call of flaky_accept, not only the failing ones. It is atomic because several
// server threads call in at the same time.
std::atomic<int> g_accept_failures{0};
// Calls 0 to 7 fail with the error at that index, and from call 8 on the real accept runs. A
// server thread that gave up on one of these errors would be missing when four clients need a
// thread each.
int flaky_accept(int listener, sockaddr* address, socklen_t* length) {
  static const int errors[] = {EMFILE, ECONNABORTED, EINTR, ENFILE, EPROTO, ENOBUFS, EMFILE, EPERM};
  int n = g_accept_failures++;
  if (n < 8) {
    errno = errors[n];
    return -1;
  }
  return accept4(listener, address, length, SOCK_CLOEXEC);
}

TEST_F(Script_Server_Test, FailedAcceptsKeepEveryThreadServing) {
  // The counter is global and keeps its value when the test is repeated in one process. Without
  // the reset no accept would fail the second time.
  g_accept_failures = 0;
  start(10000, flaky_accept);
  Test_Script_Client c[4];
  for (Test_Script_Client& one : c) {
    ASSERT_TRUE(test_script_connect(&one, port));
  }
  // All four handshakes are answered at the same time: four threads live.
  for (Test_Script_Client& one : c) {
    Test_Script_Frame hello;
    hello.kind = 1;
    hello.body = token;
    ASSERT_TRUE(test_script_send(&one, hello));
  }
  for (Test_Script_Client& one : c) {
    Test_Script_Reply r;
    ASSERT_TRUE(test_script_receive(&one, &r));
    EXPECT_EQ(r.body, R"({"result":{"version":"0.5.2"}})");
  }
  // Shows that all eight failures were handed out, so the replies above did not come from an
  // undisturbed server.
  EXPECT_GE(g_accept_failures.load(), 8);
}

TEST_F(Script_Server_Test, SwitchingOffClosesAndRemovesTheTokenFile) {
  start();
  Test_Script_Client c;
  connect(&c);
  int old_port = port;
  // wait_token_file() overwrites token further down, so the old one is kept here.
  std::string old_token = token;
  loop.want_enabled = false;
  EXPECT_TRUE(test_script_closed_without_reply(&c));
  loop.wait_frames(2);
  EXPECT_NE(access(token_path().c_str(), F_OK), 0);

  loop.want_enabled = true;
  // The file was seen to be gone, so what is read now was written by the new start.
  ASSERT_TRUE(wait_token_file());
  EXPECT_NE(token, old_token);
  (void)old_port;  // the system may hand out the same port again
  Test_Script_Client again;
  connect(&again);
  Test_Script_Client stale;
  // Reaches the restarted server on its new port, so that only the old token can be the reason for
  // the refusal.
  connect(&stale, false);
  EXPECT_FALSE(test_script_handshake(&stale, old_token));
}

TEST_F(Script_Server_Test, TokenFileNeverWrittenThroughALink) {
  std::string config = dir.path + "/config";
  // Made by hand, because the link has to be in place before the server starts.
  ASSERT_EQ(mkdir(config.c_str(), 0700), 0);
  std::string victim = dir.path + "/victim";
  { std::ofstream(victim) << "keep me"; }
  ASSERT_EQ(symlink(victim.c_str(), token_path().c_str()), 0);
  start();
  std::ifstream v(victim);
  std::string text((std::istreambuf_iterator<char>(v)), {});
  EXPECT_EQ(text, "keep me");
  struct stat st;
  // The link itself must have been replaced by a regular file. Writing through it would have left
  // the link there and changed the victim.
  ASSERT_EQ(lstat(token_path().c_str(), &st), 0);
  EXPECT_TRUE(S_ISREG(st.st_mode));
  EXPECT_EQ(st.st_mode & 0777, 0600u);
}

TEST_F(Script_Server_Test, LooseModeOfAnOldFileIsNotKept) {
  std::string config = dir.path + "/config";
  ASSERT_EQ(mkdir(config.c_str(), 0700), 0);
  { std::ofstream(token_path()) << "old"; }
  // Set explicitly, since the mode of a newly created file depends on the umask.
  ASSERT_EQ(chmod(token_path().c_str(), 0644), 0);
  start();
  struct stat st;
  ASSERT_EQ(stat(token_path().c_str(), &st), 0);
  EXPECT_EQ(st.st_mode & 0777, 0600u);
}

TEST_F(Script_Server_Test, AFailedStartIsLoggedAndSwitchesTheSettingOff) {
  std::string blocker = dir.path + "/file";
  { std::ofstream(blocker) << "x"; }
  Script_Server_Options options;
  options.config_dir = blocker + "/config";  // below a plain file: cannot be made
  // Calls the loop directly: start() would wait for a token file that cannot appear and fail the
  // test.
  loop.start(options, SCRIPT_COMMANDS);
  while (loop.want_enabled) std::this_thread::sleep_for(1ms);
  EXPECT_EQ(loop.start_failures, 1);
  // Gives a retry three frames in which to show up.
  loop.wait_frames(3);
  EXPECT_EQ(loop.start_failures, 1) << "no retry until switched on again";
}

TEST_F(Script_Server_Test, EndOfFrameCommandsRunInTheSecondPass) {
  start(10000, nullptr, PASS_COMMANDS);
  Test_Script_Client c;
  connect(&c);
  EXPECT_EQ(*test_script_call(&c, "ping"), json::parse(R"({"result":0})"));
  EXPECT_EQ(*test_script_call(&c, "ui.read"), json::parse(R"({"result":1})"));
  EXPECT_EQ((*test_script_call(&c, "ui.hidden"))["error"]["code"], "unknown_method");
}

// The server as a release editor runs it: the real table with the
// development rows not served. Each of them is unknown over the socket, alone
// and in a batch, and no listing names them.
TEST_F(Script_Server_Test, DevelopmentRowsAreUnknownWhenTheBuildDoesNotServeThem) {
  // Set before start(), so that it holds from the first frame.
  loop.ctx.development_commands = false;
  start();
  Test_Script_Client c;
  connect(&c);
  expect_development_rows_unknown(
      [&](const std::string& method, const json& params) {
        // A missing reply is recorded as a failure and passed on as a null value, so the helper
        // can go on to the next name.
        std::optional<json> reply = test_script_call(&c, method, params.dump());
        EXPECT_TRUE(reply.has_value()) << method;
        return reply ? *reply : json();
      },
      dir.path);
}

}  // namespace
