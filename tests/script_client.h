#pragma once
// A small script-server client for tests: it speaks the wire format on its
// own (byte offsets written out here, not shared with the server's code), so
// a layout mistake on either side shows up.

#include <cstdint>
#include <optional>
#include <string>

#include <nlohmann/json.hpp>

struct Test_Script_Frame {
  uint8_t version_major = 0;
  uint8_t version_minor = 1;
  uint8_t kind = 5;  // client_command
  std::string method;
  std::string body;
  uint32_t request_id = 0;
  // Set to send a header that lies about itself.
  std::optional<uint32_t> crc;
  std::optional<uint8_t> method_length;
  std::optional<uint32_t> body_length;
  std::string magic = "OSTREVIN";
  char method_fill = 0;  // bytes of the method field after the name
};

struct Test_Script_Reply {
  std::string magic;
  uint8_t version_major;
  uint8_t version_minor;
  uint8_t kind;
  uint8_t method_length;
  std::string method_field;  // all 32 bytes
  uint32_t body_length;
  uint32_t body_crc32;
  uint32_t request_id;
  int64_t timestamp_ns;
  std::string body;
};

struct Test_Script_Client {
  int fd = -1;
  uint32_t next_request_id = 1;
};

// Reads `{"port": N, "token": "..."}`; false when missing or malformed.
bool test_script_read_token_file(const std::string& path, int* port, std::string* token);

bool test_script_connect(Test_Script_Client* c, int port, const char* address = "127.0.0.1");
void test_script_close(Test_Script_Client* c);

bool test_script_send_bytes(Test_Script_Client* c, const void* data, size_t size);
bool test_script_send(Test_Script_Client* c, const Test_Script_Frame& frame);
// False when the connection ends or nothing complete arrives in time.
bool test_script_receive(Test_Script_Client* c, Test_Script_Reply* out, int timeout_ms = 5000);
// True when the server closes the connection without sending anything more.
bool test_script_closed_without_reply(Test_Script_Client* c, int timeout_ms = 5000);
// True when nothing arrives for `ms` and the connection is still open.
bool test_script_silent_for(Test_Script_Client* c, int ms);

// Sends the handshake and reads its reply; true when it is accepted.
bool test_script_handshake(Test_Script_Client* c, const std::string& token);
// One try at the editor's server from its token file: read, connect and
// handshake, closed again on failure. The file may be read while the server
// still starts, so callers retry.
bool test_script_connect_from_token_file(Test_Script_Client* c, const std::string& token_path);

// Sends one command and returns the parsed reply body (nullopt when no reply
// within `timeout_ms`, or one that is no JSON; `why` then says which). Late
// replies to earlier calls are passed over.
std::optional<nlohmann::json> test_script_call(Test_Script_Client* c, const std::string& method,
                                               const std::string& params_text = "", int timeout_ms = 5000,
                                               std::string* why = nullptr);

uint32_t test_script_crc32(const std::string& bytes);

// A block of a "ui.tree" reply by its key or its ID; null when it has none.
const nlohmann::json* test_script_tree_block_by_key(const nlohmann::json& tree, const std::string& key);
const nlohmann::json* test_script_tree_block_by_id(const nlohmann::json& tree, int64_t id);
