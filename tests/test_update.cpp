// The update service against a loopback HTTP server, with a key pair, feed,
// manifests, changelog and archives made here.

#include <fcntl.h>
#include <gtest/gtest.h>
#include <signal.h>
#include <sodium.h>
#include <sys/resource.h>
#include <sys/stat.h>

#include <chrono>
#include <filesystem>
#include <nlohmann/json.hpp>
#include <thread>

#include "src/dynamic/network/update.h"
#include "tests/http_loopback.h"
#include "tests/https_loopback.h"
#include "tests/tar_fixture.h"
#include "tests/test_files.h"

namespace {

namespace fs = std::filesystem;

// Runs the update service from the feed check through download and install to the removal of old
// folders, against servers, keys and archives made by the tests. The fixture lays out a small
// install folder and an `Update_Info`; the tests bring that record into the state a stage expects,
// call the stage and read the status, the message and the files left on disk. The table tests call
// `SetUp` again for each case, which renews the key pair, the record and the old program, while
// the temporary folder and the server stay. Manifests therefore have to be signed after `SetUp`,
// and the download tables clear the cache themselves. The install tests skip the network and write
// the archive where a finished download would have left it.
std::string _hex(const unsigned char* p, size_t n) {
  // One character more than the digits, since `sodium_bin2hex` also writes a terminating NUL.
  // `pop_back` removes it, so 32 bytes give a string of 64.
  std::string out(n * 2 + 1, '\0');
  sodium_bin2hex(out.data(), out.size(), p, n);
  out.pop_back();
  return out;
}

void _write(const std::string& path, const std::string& text, mode_t mode = 0644) {
  // The stream is a temporary, so the file is flushed and closed at the end of this statement,
  // before the mode is changed. `chmod` sets the mode exactly, whereas a mode given at creation
  // would be narrowed by the umask.
  std::ofstream(path, std::ios::binary) << text;
  chmod(path.c_str(), mode);
}

mode_t _mode(const std::string& path) {
  struct stat st;
  // `lstat` looks at a link itself and not at its target. A missing path gives 0, which matches
  // none of the modes the tests expect.
  return lstat(path.c_str(), &st) == 0 ? (st.st_mode & 07777) : 0;
}

int _entries(const std::string& folder) {
  std::error_code ec;
  // A folder that was never made counts as empty. Only regular files are counted, so an empty
  // folder left behind by a failed download does not matter to the callers.
  if (!fs::exists(folder, ec)) return 0;
  int n = 0;
  // The loop advances with `increment(ec)`, because the iterator's `++` would throw on an error.
  for (auto it = fs::recursive_directory_iterator(folder, ec); it != fs::recursive_directory_iterator(); it.increment(ec))
    n += it->is_regular_file() ? 1 : 0;
  return n;
}

std::string _sha256(const std::string& bytes) {
  unsigned char d[crypto_hash_sha256_BYTES];
  crypto_hash_sha256(d, (const unsigned char*)bytes.data(), bytes.size());
  return _hex(d, sizeof d);
}

struct Update_Test : ::testing::Test {
  Temp_Folder tmp;
  Http_Loopback server;
  // The pair is made anew in every `SetUp`; `sign` uses the secret half and the setup receives the
  // public half as hex.
  unsigned char pk[crypto_sign_PUBLICKEYBYTES], sk[crypto_sign_SECRETKEYBYTES];
  std::unique_ptr<Update_Info> info;
  std::string install, exe;

  void SetUp() override {
    // `sodium_init` returns 1 when the library is already initialised, which is the normal result
    // from the second call on, so only a negative number is a failure.
    ASSERT_GE(sodium_init(), 0);
    crypto_sign_keypair(pk, sk);
    install = tmp.path + "/apps/tarno";
    exe = install + "/tarno";
    fs::create_directories(install);
    _write(exe, "old program", 0755);
    // The marker file makes this folder count as a release install. Without it an update is
    // offered for download only, and installing is refused.
    _write(install + "/" + UPDATE_INSTALL_MARKER, "");
    info = std::make_unique<Update_Info>();
    Update_Setup& s = info->setup;
    s.feed_url = server.url("/releases/tarno.json");
    s.public_key_hex = _hex(pk, sizeof pk);
    s.exe_path = exe;
    s.cache_folder = tmp.path + "/cache/tarno";
    s.downloads_folder = tmp.path + "/Downloads";
    s.state_folder = tmp.path + "/state/tarno";
    // The version every offer is compared with: 0.7.0 is newer, 0.5.2 and 0.4.0 are not.
    s.own_version = "0.5.2";
    s.timeout_seconds = 5;
  }

  // An offered release the user accepted, to be fetched from `url`.
  void offer(Install_Kind kind, const std::string& file, const std::string& archive, const std::string& url) {
    // Puts the record directly into the state after a successful check, without a feed. Size and
    // digest come from `archive`, so a test can serve other bytes at `url` and watch them being
    // refused.
    info->status = Update_Status::available;
    info->terms_accepted = true;
    info->install_kind = kind;
    info->file = file;
    info->size = (int64_t)archive.size();
    info->sha256 = _sha256(archive);
    info->url = url;
  }

  std::string sign(const std::string& text) {
    unsigned char sig[crypto_sign_BYTES];
    crypto_sign_detached(sig, nullptr, (const unsigned char*)text.data(), text.size(), sk);
    // The 64 signature bytes become 128 hex digits, the form the feed carries.
    return _hex(sig, sizeof sig);
  }
};

// ---- Check ----

const char* CHANGELOG = "# 0.5.1\n- old\n# 0.6.0\n- six\n---\n# Tarno 0.7.0:\n- seven\n";
// What is left of the changelog above for a program at 0.5.2: the 0.5.1 section is dropped, the
// newest section comes first, the "---" line is gone and one blank line ends each section.
const char* CHANGELOG_AFTER = "# Tarno 0.7.0:\n- seven\n\n# 0.6.0\n- six\n\n";

struct Feed_Spec {
  std::string feed_version = "0.7.0";
  nlohmann::json manifest;
  // Changes the manifest after it was signed. Edits to `manifest` itself are made before signing
  // and so carry a valid signature.
  bool tamper = false;
  std::string signature;  // replaces the real one when set
  // The platform written in the feed's file entry. The manifest holds its own copy, so the two can
  // be made to disagree.
  std::string platform = update_feed_platform();
  bool app = true;
  std::string changelog = CHANGELOG;
  std::vector<std::string> more_versions;  // older releases, same form
};

Feed_Spec _spec() {
  Feed_Spec s;
  // A manifest that passes every check. Its changelog size and digest are taken from CHANGELOG, so
  // altering only `Feed_Spec::changelog` produces a mismatch.
  s.manifest = {{"product", "tarno"},
                {"version", "0.7.0"},
                {"platform", update_feed_platform()},
                {"variant", update_feed_variant()},
                {"file", "tarno-0.7.0.tar.gz"},
                {"size", 1234},
                {"sha256", std::string(64, 'a')},
                {"built_at", 77},
                {"changelog_size", (int64_t)std::strlen(CHANGELOG)},
                {"changelog_sha256", _sha256(CHANGELOG)}};
  return s;
}

TEST_F(Update_Test, TheCheckTable) {
  struct Case {
    const char* name;
    // A plain function pointer, so the lambdas below cannot capture; they get the fixture as an
    // argument to reach its server and setup.
    void (*change)(Feed_Spec*, Update_Test*);
    Update_Status status;
    std::string message;
  } cases[] = {
      {"valid", [](Feed_Spec*, Update_Test*) {}, Update_Status::available, ""},
      {"one byte changed after signing", [](Feed_Spec* s, Update_Test*) { s->tamper = true; }, Update_Status::idle,
       "the manifest of 0.7.0 has no signature of Ostrevin"},
      {"63-byte signature", [](Feed_Spec* s, Update_Test*) { s->signature = std::string(126, 'a'); },
       Update_Status::idle, "the manifest of 0.7.0 has no signature of Ostrevin"},
      {"non-hex signature", [](Feed_Spec* s, Update_Test*) { s->signature = std::string(128, 'g'); },
       Update_Status::idle, "the manifest of 0.7.0 has no signature of Ostrevin"},
      {"manifest 0.7.1 under 0.7.0", [](Feed_Spec* s, Update_Test*) { s->manifest["version"] = "0.7.1"; },
       Update_Status::idle, "the manifest of 0.7.0 does not fit the feed"},
      {"signed 0.4.0 listed as 0.7.0", [](Feed_Spec* s, Update_Test*) { s->manifest["version"] = "0.4.0"; },
       Update_Status::idle, "the manifest of 0.7.0 does not fit the feed"},
      {"wrong product", [](Feed_Spec* s, Update_Test*) { s->manifest["product"] = "other"; }, Update_Status::idle,
       "the manifest of 0.7.0 does not fit the feed"},
      {"wrong platform", [](Feed_Spec* s, Update_Test*) { s->manifest["platform"] = "macos"; }, Update_Status::idle,
       "the manifest of 0.7.0 does not fit the feed"},
      {"wrong variant", [](Feed_Spec* s, Update_Test*) { s->manifest["variant"] = "riscv64"; }, Update_Status::idle,
       "the manifest of 0.7.0 does not fit the feed"},
      {"a file name with a folder", [](Feed_Spec* s, Update_Test*) { s->manifest["file"] = "../x.tar.gz"; },
       Update_Status::idle, "the manifest of 0.7.0 does not fit the feed"},
      {"only older or equal versions", [](Feed_Spec* s, Update_Test*) { s->feed_version = "0.5.2"; s->manifest["version"] = "0.5.2"; },
       Update_Status::idle, ""},
      {"only another platform", [](Feed_Spec* s, Update_Test*) { s->platform = "windows"; },
       Update_Status::download_page, ""},
      {"app false", [](Feed_Spec* s, Update_Test*) { s->app = false; }, Update_Status::download_page, ""},
      {"changelog one byte longer", [](Feed_Spec* s, Update_Test*) { s->changelog += "x"; }, Update_Status::idle,
       "the changelog of 0.7.0 is not the one of the manifest"},
      {"upper-case changelog digest",
       [](Feed_Spec* s, Update_Test*) {
         // The manifest is signed after this change, so its signature is valid and the digest
         // differs only in letter case. The comparison expects lower-case hex and refuses it.
         std::string d = s->manifest["changelog_sha256"];
         for (char& c : d) c = (char)std::toupper((unsigned char)c);
         s->manifest["changelog_sha256"] = d;
       },
       Update_Status::idle, "the changelog of 0.7.0 is not the one of the manifest"},
      {"feed 404", [](Feed_Spec*, Update_Test* t) { t->info->setup.feed_url = t->server.url("/missing"); },
       Update_Status::idle, "the feed answered 404"},
      {"refused connection", [](Feed_Spec*, Update_Test* t) { t->info->setup.feed_url = "http://127.0.0.1:9/x"; },
       Update_Status::idle, "the feed answered 0"},
      {"redirect to another scheme",
       [](Feed_Spec*, Update_Test* t) {
         t->server.route("/moved", {301, "", "file:///etc/passwd", false});
         t->info->setup.feed_url = t->server.url("/moved");
       },
       Update_Status::idle, "the feed answered 0"},
      {"redirect to plain http elsewhere",
       [](Feed_Spec*, Update_Test* t) {
         // The target is the same server with a valid feed, so following the redirect would end in
         // an offer. The refusal shows as an answer of 0, as if no reply had come.
         t->server.route("/moved", {302, "", "http://localhost:" + std::to_string(t->server.port) + "/releases/tarno.json", false});
         t->info->setup.feed_url = t->server.url("/moved");
       },
       Update_Status::idle, "the feed answered 0"},
      {"feed over 1 MiB",
       [](Feed_Spec*, Update_Test* t) {
         // 1048577 bytes, one more than the limit of 1 MiB, so the case tests the boundary itself.
         t->server.route("/big", {200, std::string((1 << 20) + 1, ' '), "", false});
         t->info->setup.feed_url = t->server.url("/big");
       },
       Update_Status::idle, "the feed answered 0"},
      {"https only outside the loopback",
       [](Feed_Spec*, Update_Test* t) { t->info->setup.feed_url = "http://example.com/releases/tarno.json"; },
       Update_Status::idle, "the feed answered 0"},
  };
  for (const Case& c : cases) {
    SetUp();
    Feed_Spec s = _spec();
    c.change(&s, this);
    std::string manifest = s.manifest.dump();
    // Signing comes before the tampering below. In the other order the altered text would carry a
    // matching signature and the case would test nothing.
    std::string signature = sign(manifest);
    // Replaces one letter by another, so the text keeps its length and stays valid JSON. Only the
    // signature can tell the difference.
    if (s.tamper) manifest[manifest.find("tarno")] = 'T';
    if (!s.signature.empty()) signature = s.signature;
    // The manifest travels as a string inside the feed and not as nested JSON, because the
    // signature covers exact bytes; parsing and writing it again could change their order or
    // spacing.
    nlohmann::json file = {{"platform", s.platform}, {"variant", update_feed_variant()}, {"manifest", manifest},
                           {"signature", signature}, {"url", server.url("/tarno-0.7.0.tar.gz")}};
    // The list also holds an older release without files, so the check has to choose by version
    // and not simply take the first entry.
    nlohmann::json feed = {{"versions",
                            {{{"version", "0.4.0"}, {"app", true}, {"files", nlohmann::json::array()}},
                             {{"version", s.feed_version},
                              {"built_at", 77},
                              {"app", s.app},
                              {"changelog_url", server.url("/CHANGELOG.md")},
                              {"files", {file}}}}}};
    server.route("/releases/tarno.json", {200, feed.dump(), "", false});
    server.route("/CHANGELOG.md", {200, s.changelog, "", false});
    update_check_run(info.get());
    EXPECT_EQ(info->status.load(), c.status) << c.name;
    EXPECT_EQ(info->message, c.message) << c.name;
    if (c.status == Update_Status::available) {
      EXPECT_EQ(info->version, "0.7.0");
      EXPECT_EQ(info->file, "tarno-0.7.0.tar.gz");
      EXPECT_EQ(info->size, 1234);
      EXPECT_EQ(info->sha256, std::string(64, 'a'));
      EXPECT_EQ(info->built_at, 77);
      EXPECT_EQ(info->url, server.url("/tarno-0.7.0.tar.gz"));
      EXPECT_EQ(info->install_kind, Install_Kind::portable);
      EXPECT_EQ(info->changelog, CHANGELOG_AFTER);
    } else {
      // Whatever stopped the check, no version may stay in the record, even when the manifest had
      // already been read before the refusal.
      EXPECT_TRUE(info->version.empty()) << c.name;
    }
  }
}

TEST_F(Update_Test, TheBuiltInPlaceholderKeyRefusesEverySignature) {
  Update_Setup built_in;
  // The lookup answers null to every name, so nothing overrides the defaults and the built-in feed
  // and key are what the test sees.
  update_setup(&built_in, [](const char*, void*) -> const char* { return nullptr; }, nullptr, "", "", "", nullptr,
               nullptr, nullptr);
  EXPECT_EQ(built_in.feed_url.rfind("https://", 0), 0u);
  // Only the key is replaced; feed, manifest and signature are otherwise in order. The signature
  // was made with the test's own secret key, so it cannot match another public key.
  info->setup.public_key_hex = built_in.public_key_hex;
  Feed_Spec s = _spec();
  std::string manifest = s.manifest.dump();
  nlohmann::json feed = {{"versions",
                          {{{"version", "0.7.0"},
                            {"app", true},
                            {"changelog_url", server.url("/CHANGELOG.md")},
                            {"files",
                             {{{"platform", update_feed_platform()}, {"variant", update_feed_variant()},
                               {"manifest", manifest}, {"signature", sign(manifest)}, {"url", server.url("/a")}}}}}}}};
  server.route("/releases/tarno.json", {200, feed.dump(), "", false});
  update_check_run(info.get());
  EXPECT_EQ(info->status.load(), Update_Status::idle);
  EXPECT_EQ(info->message, "the manifest of 0.7.0 has no signature of Ostrevin");
}

TEST_F(Update_Test, AFolderWithoutTheReleaseMarkerOnlyDownloads) {
  // The missing marker does not hide the release. It is still offered, but the install kind
  // changes, and with it where the download goes and what happens at quit.
  unlink((install + "/" + UPDATE_INSTALL_MARKER).c_str());
  Feed_Spec s = _spec();
  std::string manifest = s.manifest.dump();
  nlohmann::json feed = {{"versions",
                          {{{"version", "0.7.0"},
                            {"app", true},
                            {"changelog_url", server.url("/CHANGELOG.md")},
                            {"files",
                             {{{"platform", update_feed_platform()}, {"variant", update_feed_variant()},
                               {"manifest", manifest}, {"signature", sign(manifest)}, {"url", server.url("/a")}}}}}}}};
  server.route("/releases/tarno.json", {200, feed.dump(), "", false});
  server.route("/CHANGELOG.md", {200, CHANGELOG, "", false});
  update_check_run(info.get());
  EXPECT_EQ(info->status.load(), Update_Status::available) << info->message;
  EXPECT_EQ(info->install_kind, Install_Kind::download_only);
}

TEST(Update, VersionsAndChangelogSections) {
  int64_t v[3];
  EXPECT_TRUE(version_parse("0.5.2", v));
  EXPECT_EQ(v[1], 5);
  // A version is exactly three numbers separated by dots, with nothing missing, empty or added.
  for (const char* bad : {"0.5", "0.5.2b", "0.5.2.1", "", "a.b.c", "0..1"}) EXPECT_FALSE(version_parse(bad, v)) << bad;
  // A heading with words after the version does not start a section, so 0.6.0 is left out here,
  // while the bare colon in CHANGELOG above is accepted. Carriage returns are removed from the
  // lines that are kept.
  EXPECT_EQ(update_changelog_after("# 0.6.0: Title\n- x\n# 0.6.1\r\n- y\r\n", "0.5.2"), "# 0.6.1\n- y\n\n");
}

// ---- Download ----

struct Download_Case {
  const char* name;
  // `served` is what the server will send. The record already holds the size and digest of the
  // untouched archive, so an edit here makes the two disagree.
  void (*change)(Update_Test*, std::string* served);
  Update_Status status;
  // An empty part is found in every message, so cases that use one do not check the text.
  const char* message_part;
};

TEST_F(Update_Test, TheDownloadTable) {
  const std::string archive = std::string(300000, 'z') + "end";
  Download_Case cases[] = {
      {"success", [](Update_Test*, std::string*) {}, Update_Status::ready, ""},
      {"terms not ticked", [](Update_Test* t, std::string*) { t->info->terms_accepted = false; },
       Update_Status::available, ""},
      {"404", [](Update_Test* t, std::string*) { t->info->url = t->server.url("/none"); }, Update_Status::failed,
       "HTTP 404"},
      {"one byte short", [](Update_Test*, std::string* s) { s->pop_back(); }, Update_Status::failed,
       "is not the file of the manifest"},
      {"wrong digest", [](Update_Test*, std::string* s) { (*s)[10] = 'y'; }, Update_Status::failed,
       "is not the file of the manifest"},
      {"streaming past the size",
       [](Update_Test* t, std::string* s) {
         // The last field makes the server go on sending after the body. The record's size then
         // has to end the transfer, since the reply itself does not.
         t->server.route("/past", {200, *s, "", true});
         t->info->url = t->server.url("/past");
       },
       Update_Status::failed, "is not the file of the manifest"},
      {"../x.tar.gz", [](Update_Test* t, std::string*) { t->info->file = "../x.tar.gz"; }, Update_Status::failed,
       "no usable file"},
      {"/abs", [](Update_Test* t, std::string*) { t->info->file = "/abs"; }, Update_Status::failed, "no usable file"},
      {"a/b", [](Update_Test* t, std::string*) { t->info->file = "a/b"; }, Update_Status::failed, "no usable file"},
      {"empty name", [](Update_Test* t, std::string*) { t->info->file = ""; }, Update_Status::failed,
       "no usable file"},
  };
  for (const Download_Case& c : cases) {
    SetUp();
    // `SetUp` does not clear the temporary folder, and a file kept from the successful case would
    // spoil the count of entries below.
    fs::remove_all(tmp.path + "/cache");
    std::string served = archive;
    offer(Install_Kind::portable, "tarno-0.7.0.tar.gz", archive, server.url("/tarno-0.7.0.tar.gz"));
    // Runs after the offer and before the route is set, so a case can alter the record, the served
    // bytes or both.
    c.change(this, &served);
    server.route("/tarno-0.7.0.tar.gz", {200, served, "", false});
    int before = server.requests;
    update_download_start(info.get(), nullptr);
    EXPECT_EQ(info->status.load(), c.status) << c.name;
    EXPECT_NE(info->message.find(c.message_part), std::string::npos) << c.name << ": " << info->message;
    if (c.status == Update_Status::ready) {
      EXPECT_EQ(info->progress.load(), info->size);
      // The file is readable by its owner only and lies in a private folder of its own directly
      // below the cache folder.
      EXPECT_EQ(_mode(info->path), 0600u);
      EXPECT_EQ(_mode(fs::path(info->path).parent_path()), 0700u);
      EXPECT_EQ(fs::path(info->path).parent_path().parent_path(), info->setup.cache_folder);
      EXPECT_EQ(read_file(info->path), archive);
    } else {
      EXPECT_EQ(_entries(tmp.path + "/cache"), 0) << c.name;
    }
    if (std::string(c.message_part) == "no usable file" || c.status == Update_Status::available) {
      // A bad file name or terms that were not accepted must stop the download before it reaches
      // the network, which shows as an unchanged request count.
      EXPECT_EQ(server.requests, before) << c.name;
    }
    if (std::string(c.name) == "streaming past the size") {
      // The server counts what it could still send after the end of the body. Staying under 64 MiB
      // shows that the client broke off and did not read on.
      EXPECT_LT(server.streamed_past.load(), 64 << 20);
    }
  }
}

TEST_F(Update_Test, AFullDiskFailsTheDownloadAndLeavesNoFile) {
  std::string archive(1 << 20, 'q');
  server.route("/a.tar.gz", {200, archive, "", false});
  offer(Install_Kind::portable, "a.tar.gz", archive, server.url("/a.tar.gz"));
  struct rlimit old;
  getrlimit(RLIMIT_FSIZE, &old);
  // Writing past the file size limit raises SIGXFSZ, which by default ends the process. Ignored,
  // the write fails with an error instead, much as it would on a full disk.
  auto old_handler = signal(SIGXFSZ, SIG_IGN);
  // 64 KiB against an archive of 1 MiB, so the failure comes in the middle of the file and a
  // partial one has to be removed.
  struct rlimit small = {64 << 10, old.rlim_max};
  setrlimit(RLIMIT_FSIZE, &small);
  update_download_start(info.get(), nullptr);
  // The limit holds for the whole process, so it is lifted right after the call, before anything
  // else writes a file.
  setrlimit(RLIMIT_FSIZE, &old);
  signal(SIGXFSZ, old_handler);
  EXPECT_EQ(info->status.load(), Update_Status::failed);
  EXPECT_NE(info->message.find("could not be written"), std::string::npos) << info->message;
  EXPECT_EQ(_entries(tmp.path + "/cache"), 0);
}

// Over https the server's certificate is checked: one the system does not
// trust, or that another certificate file does not vouch for, fetches no
// file; the setup's certificate file makes the same server trusted.
TEST_F(Update_Test, AnHttpsServerIsTrustedOnlyThroughItsCertificate) {
  // Both servers live outside the loop, so their certificates stay the same for all cases. The
  // second one only supplies a valid certificate that does not belong to the first.
  Https_Loopback https, other;
  ASSERT_EQ(https.why, "");
  ASSERT_EQ(other.why, "");
  const std::string archive = std::string(200000, 'h') + "end";
  https.serve("tarno-0.7.0.tar.gz", archive);
  struct {
    std::string ca_file;
    Update_Status status;
  } cases[] = {{"", Update_Status::failed}, {other.cert, Update_Status::failed}, {https.cert, Update_Status::ready}};
  for (const auto& c : cases) {
    SetUp();
    fs::remove_all(tmp.path + "/cache");
    info->setup.ca_file = c.ca_file;
    offer(Install_Kind::portable, "tarno-0.7.0.tar.gz", archive, https.url("tarno-0.7.0.tar.gz"));
    update_download_start(info.get(), nullptr);
    EXPECT_EQ(info->status.load(), c.status) << c.ca_file << ": " << info->message;
    if (c.status == Update_Status::ready) {
      EXPECT_EQ(read_file(info->path), archive);
    } else {
      EXPECT_EQ(_entries(tmp.path + "/cache"), 0) << c.ca_file;
    }
  }
}

TEST_F(Update_Test, ACopyThatOnlyDownloadsKeepsTheUsersFiles) {
  std::string archive = "archive bytes";
  server.route("/a.tar.gz", {200, archive, "", false});
  fs::create_directories(info->setup.downloads_folder);
  _write(info->setup.downloads_folder + "/a.tar.gz", "the user's own file");
  offer(Install_Kind::download_only, "a.tar.gz", archive, server.url("/a.tar.gz"));
  update_download_start(info.get(), nullptr);
  ASSERT_EQ(info->status.load(), Update_Status::ready) << info->message;
  // The counter goes before ".tar.gz" as a whole, not before the last ".gz", and starts at 2
  // because the user's file counts as the first.
  EXPECT_EQ(info->path, info->setup.downloads_folder + "/a (2).tar.gz");
  EXPECT_EQ(read_file(info->path), archive);
  EXPECT_EQ(read_file(info->setup.downloads_folder + "/a.tar.gz"), "the user's own file");
  // Exactly two files: no partial or temporary file stays in the user's folder.
  EXPECT_EQ(_entries(info->setup.downloads_folder), 2);
}

// ---- Install ----

struct Quit_Record {
  // Counts of the two ways an attempt can end. The install tests expect one of them to be called
  // exactly once per attempt.
  int quits = 0, withdrawals = 0;
  std::string revealed;
};

Update_Quit_Procs _procs(Quit_Record* r) {
  // The callbacks capture nothing and get the record back through the user pointer, so the
  // `Quit_Record` has to outlive the install call.
  return {r, [](void* u) { ((Quit_Record*)u)->quits++; }, [](void* u) { ((Quit_Record*)u)->withdrawals++; },
          [](void* u, const std::string& p) {
            ((Quit_Record*)u)->revealed = p;
            return true;
          }};
}

std::vector<Tar_Member> _release(const std::string& stub_log) {
  // Member types follow the tar format: '0' is a file, '1' a hard link, '2' a symbolic link, '3' a
  // device and '5' a folder. The program has to stay the second member, because the "no program"
  // case removes it by position. It is a script that writes to a log, so a test can see that it
  // was started.
  return {{"./", '5', "", "", 0755},
          {"./tarno", '0', "#!/bin/sh\necho started >> '" + stub_log + "'\n", "", 0755},
          {std::string("./") + UPDATE_INSTALL_MARKER, '0', "", "", 0644},
          {"./lib/", '5', "", "", 0755},
          {"./lib/libx.so.1", '0', "new library", "", 0644},
          {"./lib/libx.so", '2', "", "libx.so.1", 0777},
          {"./version", '0', "new", "", 0644}};
}

bool _wait_for(const std::string& path) {
  // The new program runs as a process of its own, so its log appears some time after the install
  // returns. The wait gives up after 500 * 10 ms, about 5 seconds.
  for (int i = 0; i < 500 && !file_exists(path); i++) std::this_thread::sleep_for(std::chrono::milliseconds(10));
  return file_exists(path);
}

int _staging_left(const std::string& parent) {
  int n = 0;
  // Counts the folders beside the install whose name contains ".new.", where a release is unpacked
  // before the swap. None may be left after success or failure.
  for (auto& e : fs::directory_iterator(parent)) n += e.path().filename().string().find(".new.") != std::string::npos;
  return n;
}

struct Install_Test : Update_Test {
  std::string stub_log;
  void ready_with(const std::string& archive) {
    std::string folder = info->setup.cache_folder + "/update.test";
    fs::create_directories(folder);
    // Copies what a real download leaves: a private folder and, below, a file only the owner can
    // read.
    chmod(folder.c_str(), 0700);
    info->path = folder + "/tarno-0.7.0.tar.gz";
    _write(info->path, archive, 0600);
    info->size = (int64_t)archive.size();
    info->sha256 = _sha256(archive);
    info->status = Update_Status::ready;
    info->install_kind = Install_Kind::portable;
    info->install_at_quit = true;
    // Set here and not in `SetUp`, so it is empty until this method has run once. Tests that need
    // the path earlier write it out or call the method first.
    stub_log = tmp.path + "/stub.log";
  }
};

TEST_F(Install_Test, ASuccessfulInstallSwapsTheFoldersAndStartsTheNewProgram) {
  Quit_Record r;
  // No `SetUp` between the rounds: the second one replaces the release the first one installed.
  // ".old" is taken by then, so the folder moved aside gets the next free name, ".2.old".
  for (const char* old_name : {".old", ".2.old"}) {
    // Called with an empty archive only to set `stub_log`, which the next line needs to build the
    // real archive.
    ready_with("");
    ready_with(tar_gz_make(_release(stub_log)));
    std::string archive = info->path;
    update_install_before_quit(info.get(), _procs(&r));
    ASSERT_EQ(info->status.load(), Update_Status::ready) << info->message;
    EXPECT_EQ(read_file(install + "/version"), "new");
    // Read through the symbolic link of the archive, so this also shows that links inside the
    // release survive unpacking.
    EXPECT_EQ(read_file(install + "/lib/libx.so"), "new library");
    EXPECT_TRUE(file_exists(install + old_name + "/tarno")) << old_name;
    EXPECT_FALSE(file_exists(archive));
    EXPECT_TRUE(_wait_for(stub_log));
    // Removed so that the second round waits for its own start and does not find the log of the
    // first.
    unlink(stub_log.c_str());
    EXPECT_EQ(_mode(install), 0755u);
    EXPECT_EQ(_staging_left(tmp.path + "/apps"), 0);
  }
  EXPECT_EQ(r.quits, 2);
  EXPECT_EQ(r.withdrawals, 0);
  std::string list = info->setup.state_folder + "/" + UPDATE_OLD_LIST_NAME;
  // One path per line in the order of the installs. `update_remove_leftovers` works from this
  // list, then removes the list as well.
  EXPECT_EQ(read_file(list), install + ".old\n" + install + ".2.old\n");
  EXPECT_EQ(_mode(list), 0600u);
  update_remove_leftovers(info->setup);
  EXPECT_FALSE(file_exists(install + ".old"));
  EXPECT_FALSE(file_exists(install + ".2.old"));
  EXPECT_FALSE(file_exists(list));
  EXPECT_TRUE(file_exists(install + "/tarno"));
}

TEST_F(Install_Test, RefusedArchivesLeaveTheInstallUntouched) {
  struct Case {
    const char* name;
    void (*change)(std::vector<Tar_Member>*);
    const char* message_part;
    // A separate flag, because `change` runs before the archive is packed, while this damage has
    // to come after its size and digest were recorded.
    bool change_after_download;
  } cases[] = {
      {"changed after download", [](std::vector<Tar_Member>*) {}, "not the one that was checked", true},
      {"../ member", [](std::vector<Tar_Member>* m) { m->push_back({"../evil", '0', "x", ""}); }, "unsafe entry", false},
      {"absolute member", [](std::vector<Tar_Member>* m) { m->push_back({"/tmp/evil", '0', "x", ""}); }, "unsafe entry", false},
      {"symlink leading out", [](std::vector<Tar_Member>* m) { m->push_back({"out", '2', "", "../../.."}); },
       "unsafe entry", false},
      {"file written through a link",
       [](std::vector<Tar_Member>* m) {
         // The link itself stays inside the release, like the library link every release here has.
         // What is refused is the next member, which would be written through it.
         m->push_back({"inner", '2', "", "lib"});
         m->push_back({"inner/x", '0', "x", ""});
       },
       "unsafe entry", false},
      {"hard link", [](std::vector<Tar_Member>* m) { m->push_back({"hard", '1', "", "tarno"}); }, "unsafe entry", false},
      {"device node", [](std::vector<Tar_Member>* m) { m->push_back({"dev", '3', "", ""}); }, "unsafe entry", false},
      {"no program", [](std::vector<Tar_Member>* m) { m->erase(m->begin() + 1); }, "holds no program", false},
  };
  for (const Case& c : cases) {
    SetUp();
    Quit_Record r;
    std::vector<Tar_Member> members = _release(tmp.path + "/stub.log");
    c.change(&members);
    ready_with(tar_gz_make(members));
    if (c.change_after_download) {
      std::string bytes = read_file(info->path);
      // Flips one bit and keeps the length, so only the digest check made again at install time
      // can notice.
      bytes[bytes.size() / 2] ^= 1;
      _write(info->path, bytes, 0600);
    }
    update_install_before_quit(info.get(), _procs(&r));
    EXPECT_EQ(info->status.load(), Update_Status::failed) << c.name;
    EXPECT_NE(info->message.find(c.message_part), std::string::npos) << c.name << ": " << info->message;
    // A failed install calls off the quit, so the running program stays open and can show the
    // message.
    EXPECT_EQ(r.withdrawals, 1) << c.name;
    EXPECT_EQ(r.quits, 0) << c.name;
    // Cleared on failure, so the next quit is an ordinary one and does not try the same archive
    // again.
    EXPECT_FALSE(info->install_at_quit);
    EXPECT_EQ(read_file(exe), "old program") << c.name;
    EXPECT_FALSE(file_exists(install + ".old")) << c.name;
    EXPECT_EQ(_staging_left(tmp.path + "/apps"), 0) << c.name;
    EXPECT_FALSE(file_exists(tmp.path + "/evil"));
    EXPECT_FALSE(file_exists(stub_log));
  }
}

TEST_F(Install_Test, TheQuitPathsWithoutAnInstall) {
  struct Case {
    const char* name;
    void (*change)(Install_Test*);
    int quits, withdrawals;
    bool revealed;
    const char* message;
  } cases[] = {
      {"install at quit unset", [](Install_Test* t) { t->info->install_at_quit = false; }, 1, 0, false, ""},
      {"not ready", [](Install_Test* t) { t->info->status = Update_Status::available; }, 0, 1, false, ""},
      {"download only", [](Install_Test* t) { t->info->install_kind = Install_Kind::download_only; }, 1, 0, true, ""},
      {"no marker",
       [](Install_Test* t) { unlink((t->install + "/" + UPDATE_INSTALL_MARKER).c_str()); }, 0, 1, false,
       "only a Tarno in its release install folder can install an update"},
  };
  for (const Case& c : cases) {
    SetUp();
    Quit_Record r;
    ready_with(tar_gz_make(_release(tmp.path + "/stub.log")));
    c.change(this);
    update_install_before_quit(info.get(), _procs(&r));
    EXPECT_EQ(r.quits, c.quits) << c.name;
    EXPECT_EQ(r.withdrawals, c.withdrawals) << c.name;
    // Compared as true or false, so the cases that reveal nothing are covered too: an untouched
    // `revealed` is empty and differs from the path.
    EXPECT_EQ(r.revealed == info->path, c.revealed) << c.name;
    EXPECT_EQ(info->message, c.message) << c.name;
    EXPECT_EQ(read_file(exe), "old program") << c.name;
  }
}

// ---- Leftovers ----

TEST_F(Update_Test, LeftoversOnlyDeleteCanonicalSiblings) {
  std::string apps = tmp.path + "/apps";
  auto folder = [](const std::string& p) {
    fs::create_directories(p);
    // The file inside makes the folder non-empty, so removing it has to be recursive, and a
    // surviving "/f" shows that the contents were left alone.
    _write(p + "/f", "x");
  };
  folder(install + ".old");
  folder(install + ".3.old");
  folder(apps + "/other.old");
  folder(apps + "/victim");
  folder(install + ".x.old");
  // A link with an acceptable name that leads to a folder which must survive; the removal may not
  // follow it.
  fs::create_directory_symlink(apps + "/victim", install + ".5.old");
  // Only the first two lines may be acted on, the second despite its carriage return. The rest are
  // refused: another program's name, paths that go through "..", a relative path, a link, a middle
  // part that is not a number and an empty line.
  std::string lines = install + ".old\n" + install + ".3.old\r\n" + apps + "/other.old\n" + install +
                      ".old/../victim\n" + "tarno.old\n" + install + ".5.old\n" + install + ".x.old\n" + apps +
                      "/../apps/tarno.7.old\n" + "\n";
  std::string list = info->setup.state_folder + "/" + UPDATE_OLD_LIST_NAME;
  // The whole text is appended as one entry. Its last newline is cut off because the append ends
  // an entry with its own.
  ASSERT_TRUE(update_old_list_append(info->setup, lines.substr(0, lines.size() - 1)));
  EXPECT_EQ(_mode(list), 0600u);
  update_remove_leftovers(info->setup);
  EXPECT_FALSE(file_exists(install + ".old"));
  EXPECT_FALSE(file_exists(install + ".3.old"));
  EXPECT_TRUE(file_exists(apps + "/other.old/f"));
  EXPECT_TRUE(file_exists(apps + "/victim/f"));
  EXPECT_TRUE(file_exists(install + ".x.old/f"));
  EXPECT_TRUE(fs::is_symlink(install + ".5.old"));
  EXPECT_TRUE(file_exists(install + "/tarno"));
  // The list goes away even though most of its lines were refused, so they are not tried again at
  // the next start.
  EXPECT_FALSE(file_exists(list));
}

}  // namespace
