// The real editor under -no_graphics: start, frames driven by script
// commands, and a quit asked for by a script, clean under the sanitizers
// (a leak or a sanitizer report makes the exit status non-zero).

#include <fstream>

#include <gtest/gtest.h>

#include "tests/process_helpers.h"
#include "tests/script_client.h"

namespace {

TEST(CoreProcess, StartHundredScriptFramesAndQuitRunClean) {
  Editor_Sandbox box;
  std::string config = box.root + "/config/tarno";
  ASSERT_EQ(std::system(("mkdir -p '" + config + "'").c_str()), 0);
  std::ofstream(config + "/tarno.json") << "{\"script_server_enabled\": true}";
  pid_t pid = box.start({"-no_graphics"}, {"DISPLAY=", "WAYLAND_DISPLAY="});
  ASSERT_GT(pid, 0);
  Child_Guard guard{pid};

  int port = 0;
  std::string token;
  ASSERT_TRUE(wait_until([&] {
    return test_script_read_token_file(config + "/script_server.json", &port, &token);
  })) << read_file(box.log_path());
  Test_Script_Client client;
  ASSERT_TRUE(test_script_connect(&client, port));
  ASSERT_TRUE(test_script_handshake(&client, token));
  // Every request is answered inside a frame.
  for (int i = 0; i < 100; i++) {
    std::optional<nlohmann::json> reply = test_script_call(&client, "ping");
    ASSERT_TRUE(reply.has_value()) << i;
    ASSERT_TRUE(reply->contains("result")) << reply->dump();
  }
  std::optional<nlohmann::json> quit = test_script_call(&client, "app.quit");
  ASSERT_TRUE(quit.has_value());
  test_script_close(&client);
  EXPECT_EQ(wait_exit(pid), 0);

  std::string log = read_file(box.log_path());
  EXPECT_NE(log.find("Initializing tarno."), std::string::npos);
  EXPECT_NE(log.find("Build: 0.5.2 ("), std::string::npos);
  EXPECT_NE(log.find("] clean exit\n"), std::string::npos) << log;
  EXPECT_EQ(log.find("[ERROR]"), std::string::npos) << log;
  EXPECT_EQ(log.find("Sanitizer"), std::string::npos) << log;
  EXPECT_EQ(log.find("runtime error"), std::string::npos) << log;
  EXPECT_FALSE(file_exists(config + "/script_server.json")) << "the server removes its token file";
}

}  // namespace
