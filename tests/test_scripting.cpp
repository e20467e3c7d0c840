// The command side of the script server: writer, parameter checks,
// dispatcher, batch and the listings, without sockets.

#include <gtest/gtest.h>

#include <cmath>
#include <limits>
#include <string>
#include <vector>

#include "src/dynamic/scripting/scripting.h"

namespace {

using nlohmann::json;

// Stands behind Script_Context::user and records what the commands ask of the application, so a
// test can compare counts and stored steps instead of real effects.
struct Fake_App {
  // The procs receive only the user pointer. fake_checkpoint needs this way back to the context to
  // read and set the batch flags.
  Script_Context* ctx = nullptr;
  std::vector<std::string> steps;  // undo steps stored
  // Goes up for each checkpoint reported as modified, inside a batch too, whereas steps grows only
  // outside one.
  int changes = 0;
  int syncs = 0;
  bool quit_queues = true;
  int quits = 0;
  bool encoders_ready = false;
};

// Inside a batch a checkpoint stores no step and only marks the batch as changed, so that
// script_cmd_batch can store a single step at its end. Two touches in a batch thus give two
// changes but one step, "Script"; outside a batch each gives its own step, "Touch".
void fake_checkpoint(void* user, bool modified, const char* message) {
  auto* app = (Fake_App*)user;
  if (modified) app->changes++;
  if (app->ctx->script_batch_active) {
    app->ctx->script_batch_changed = true;
    return;
  }
  app->steps.push_back(message);
}
// The return value tells whether the quit was accepted. app.quit turns false into the error
// "failed".
bool fake_quit(void* user) {
  auto* app = (Fake_App*)user;
  if (app->quit_queues) app->quits++;
  return app->quit_queues;
}
bool fake_encoders_ready(void* user) { return ((Fake_App*)user)->encoders_ready; }
void fake_sync(void* user) { ((Fake_App*)user)->syncs++; }

// Leaves a trace through the checkpoint, so a command that ran although it should have been
// refused can be noticed in steps or changes.
Script_Error cmd_touch(Script_Context* ctx, const Script_Params&, Script_Text* out) {
  ctx->procs.history_checkpoint(ctx->user, true, "Touch");
  out->append("true");
  return {};
}
// Fails after it has already written half a value. The dispatcher has to drop that text, or the
// reply would not be readable JSON.
Script_Error cmd_half_then_fail(Script_Context*, const Script_Params&, Script_Text* out) {
  out->append("{\"partial\":");
  return script_error("failed", "The file \"x\" was not written");
}
Script_Error cmd_echo(Script_Context*, const Script_Params& params, Script_Text* out) {
  script_write_value(out, &SCRIPT_TYPE_ANY, &params);
  return {};
}

// One row for each parameter type, in the order of the enum. The flag after the type marks an
// optional parameter. "value" is not optional, yet a call without it passes, because the type any
// accepts a missing value as well.
const Script_Parameter ECHO_PARAMETERS[] = {
    {"clip", Script_Parameter_Type::handle, false, "a clip"},
    {"clips", Script_Parameter_Type::handles, true, ""},
    {"count", Script_Parameter_Type::integer, true, ""},
    {"at", Script_Parameter_Type::number, true, ""},
    {"flag", Script_Parameter_Type::boolean, true, ""},
    {"name", Script_Parameter_Type::string, true, ""},
    {"list", Script_Parameter_Type::array, true, ""},
    {"value", Script_Parameter_Type::any, false, ""},
};
const Script_Parameter BATCH_PARAMETERS[] = {
    {"commands", Script_Parameter_Type::array, false, "A list"},
};

// Real handlers for ping, batch and commands.list stand next to small fakes. Of the two flags, the
// first hides a row from lookup and listing, and the second marks a command for the end of the
// frame, which a batch refuses.
const Script_Command FAKE_COMMANDS[] = {
    {"ping", "", {}, &SCRIPT_TYPE_STRING, false, false, script_cmd_ping},
    {"batch", "", BATCH_PARAMETERS, nullptr, false, false, script_cmd_batch},
    {"touch", "", {}, nullptr, false, false, cmd_touch},
    {"fail", "", {}, nullptr, false, false, cmd_half_then_fail},
    {"echo", "", ECHO_PARAMETERS, &SCRIPT_TYPE_ANY, false, false, cmd_echo},
    {"hidden", "", {}, nullptr, true, false, cmd_touch},
    {"ui.read", "", {}, nullptr, false, true, cmd_touch},
    {"commands.list", "", {}, nullptr, false, false, script_cmd_commands_list},
};

struct Dispatch : ::testing::Test {
  Fake_App app;
  Script_Context ctx{};
  void SetUp() override { use(FAKE_COMMANDS); }
  // Starts from an empty context, so batch flags and procs set by a test do not carry over. The
  // counters in app are kept. The context holds only a span, so the table must outlive it.
  void use(std::span<const Script_Command> table) {
    ctx = Script_Context{};
    ctx.commands = table;
    ctx.procs.history_checkpoint = fake_checkpoint;
    ctx.procs.queue_quit = fake_quit;
    ctx.procs.encoders_ready = fake_encoders_ready;
    ctx.procs.clip_time_index_sync = fake_sync;
    ctx.user = &app;
    app.ctx = &ctx;
  }
  // The reply object as the server wraps it.
  json run(const std::string& method, const std::string& params_text) {
    Script_Params params;
    std::string message;
    EXPECT_TRUE(script_params_parse(params_text, &params, &message)) << message;
    Script_Text out = "{";
    script_command_run(&ctx, method, params, &out);
    out.push_back('}');
    json reply = json::parse(out, nullptr, false);
    EXPECT_FALSE(reply.is_discarded()) << out;
    return reply;
  }
};

std::string write_f64(double v) {
  Script_Text t;
  script_write_f64(&t, v);
  return t;
}
std::string write_f32(float v) {
  Script_Text t;
  script_write_f32(&t, v);
  return t;
}

TEST(ScriptWriter, FloatsInTheirShortestFormAtTheirWidth) {
  // The same float needs fewer digits at its own width. As 32 bits "0.3" is enough to identify it;
  // widened to a double, the shortest text that reads back to the same value is
  // 0.30000001192092896.
  EXPECT_EQ(write_f32(0.3f), "0.3");
  EXPECT_EQ(write_f64((double)0.3f), "0.30000001192092896");
  // Whole numbers keep ".0", so a reader that separates integers from floats, as
  // script_params_parse() does, still sees a float.
  EXPECT_EQ(write_f64(2), "2.0");
  EXPECT_EQ(write_f64(-2), "-2.0");
  EXPECT_EQ(write_f64(0), "0.0");
  // The form changes with the size: 1e20 is written out in full and 1e21 gets an exponent. On the
  // small side 1e-6 is still written out, while 1.5e-7 is not.
  EXPECT_EQ(write_f64(1e20), "100000000000000000000.0");
  EXPECT_EQ(write_f64(1e21), "1e+21");
  EXPECT_EQ(write_f64(1e-6), "0.000001");
  EXPECT_EQ(write_f64(1.5e-7), "1.5e-07");
  EXPECT_EQ(write_f64(0.1), "0.1");
  EXPECT_EQ(write_f32(16777216.0f), "16777216.0");
  // JSON has no form for these; null keeps the reply readable.
  EXPECT_EQ(write_f64(std::numeric_limits<double>::quiet_NaN()), "null");
  EXPECT_EQ(write_f64(-std::numeric_limits<double>::infinity()), "null");
}

TEST(ScriptWriter, StringsAreAlwaysValidJson) {
  // Each byte that is not part of valid UTF-8 becomes one U+FFFD, the bytes EF BF BD. A stray FF
  // and a cut-off C3 therefore give two of them, and the three bytes of an encoded surrogate give
  // three.
  struct Case {
    std::string in, out;
  } cases[] = {
      {"plain", "\"plain\""},
      {"a\"b\\c", "\"a\\\"b\\\\c\""},
      {"\n\t\x01", "\"\\n\\t\\u0001\""},
      {"caf\xC3\xA9", "\"caf\xC3\xA9\""},
      {"bad\xFF\xC3", "\"bad\xEF\xBF\xBD\xEF\xBF\xBD\""},
      {"\xED\xA0\x80", "\"\xEF\xBF\xBD\xEF\xBF\xBD\xEF\xBF\xBD\""},  // a surrogate
  };
  for (const Case& c : cases) {
    Script_Text t;
    script_write_string(&t, c.in);
    EXPECT_EQ(t, c.out);
    EXPECT_FALSE(json::parse(t, nullptr, false).is_discarded()) << t;
  }
  Script_Text q;
  script_append_quoted(&q, std::string("P\"\n\x01\xFF", 5));
  EXPECT_EQ(q, "\"P\\\"\\n\\x01\\xff\"");
}

TEST(ScriptWriter, RecordsInFieldOrderWithTagsAndEnumNames) {
  struct Row {
    int32_t a;
    std::string text;
    uint64_t clip;
    Script_Parameter_Type type;
    float pair[2];
    bool hidden;
  };
  // An array inside a record carries no length at run time, so the type has to give the count and
  // the distance from one element to the next.
  static const Script_Type PAIR{.kind = Script_Type_Kind::fixed_array,
                                .element = &SCRIPT_TYPE_F32,
                                .count = 2,
                                .element_size = sizeof(float)};
  // The order here is the order in the reply. A null tag keeps the field's name; a tag gives the
  // name to write, and omitempty leaves the member out when the value is empty or false.
  static const Script_Field fields[] = {
      {"a", nullptr, &SCRIPT_TYPE_I32, offsetof(Row, a)},
      {"text", "label,omitempty", &SCRIPT_TYPE_STRING, offsetof(Row, text)},
      {"clip", nullptr, &SCRIPT_TYPE_HANDLE, offsetof(Row, clip)},
      {"type", nullptr, &SCRIPT_TYPE_PARAMETER_TYPE, offsetof(Row, type)},
      {"pair", nullptr, &PAIR, offsetof(Row, pair)},
      {"hidden", "hidden,omitempty", &SCRIPT_TYPE_BOOL, offsetof(Row, hidden)},
  };
  // field_count must match the table above. The prefix Script_Reply_ does not show in type
  // expressions: this type appears as "Row".
  static const Script_Type ROW{.kind = Script_Type_Kind::record, .name = "Script_Reply_Row",
                               .fields = fields, .field_count = 6};
  // A handle packs the generation into the upper 32 bits and the slot into the lower 32.
  // Generation 7 and slot 12 are written as [12,7], slot first.
  Row row{-3, "x", (uint64_t)7 << 32 | 12, Script_Parameter_Type::handles, {0.5f, 2}, false};
  Script_Text t;
  script_write_value(&t, &ROW, &row);
  EXPECT_EQ(t, R"({"a":-3,"label":"x","clip":[12,7],"type":"handles","pair":[0.5,2.0]})");
  // Turns both omitempty fields round: the empty text now disappears, and hidden, left out while
  // it was false, appears.
  row.text.clear();
  row.hidden = true;
  // The writers append, so the old text has to go first.
  t.clear();
  script_write_value(&t, &ROW, &row);
  EXPECT_EQ(t, R"({"a":-3,"clip":[12,7],"type":"handles","pair":[0.5,2.0],"hidden":true})");

  static const Script_Type ROWS = script_list_type<std::vector<Row>>(&ROW);
  // Collects the named types that an expression mentions. The list adds ROW and not itself, and
  // the later call adds the enum, which makes two. The types of ROW's fields are not followed.
  std::vector<const Script_Type*> seen;
  EXPECT_EQ(script_type_expression(&ROWS, &seen), "[]Row");
  EXPECT_EQ(script_type_expression(&PAIR), "[2]number");
  // A command without a return type answers with a plain true.
  EXPECT_EQ(script_type_expression(nullptr), "true");
  EXPECT_EQ(script_type_expression(&SCRIPT_TYPE_HANDLE), "handle");
  EXPECT_EQ(script_type_expression(&SCRIPT_TYPE_PARAMETER_TYPE, &seen), "Parameter_Type");
  ASSERT_EQ(seen.size(), 2u);
  EXPECT_EQ(seen[0], &ROW);
}

TEST(ScriptParams, IntegerModeCommentsAndLimits) {
  // The number cases sit on the edges of a signed 64-bit integer: 9223372036854775807 is still an
  // integer, and one more becomes a float. A decimal point or an exponent makes a float as well,
  // even for a whole value such as 10.0 or 1e2.
  struct Case {
    const char* body;
    bool ok;
    const char* key_kind;  // "int", "float" or "" for the member "v"
  } cases[] = {
      {"{\"v\": 10}", true, "int"},
      {"{\"v\": 10.0}", true, "float"},
      {"{\"v\": 1e2}", true, "float"},
      {"{\"v\": -9223372036854775808}", true, "int"},
      {"{\"v\": 9223372036854775807}", true, "int"},
      {"{\"v\": 9223372036854775808}", true, "float"},
      {"{/* a comment */ \"v\": 1 // and one more\n}", true, "int"},
      {"", true, ""},
      {"[1, 2]", false, ""},
      {"\"text\"", false, ""},
      {"{\"v\": }", false, ""},
      {"{\"v\": \"\xFF\"}", false, ""},
      {"{\"v\": 1e999}", false, ""},
      {"{\"v\": NaN}", false, ""},
      {"{\"v\": 1} trailing", false, ""},
  };
  for (const Case& c : cases) {
    Script_Params p;
    std::string message;
    bool ok = script_params_parse(c.body, &p, &message);
    EXPECT_EQ(ok, c.ok) << c.body;
    if (!ok) {
      // Wrong top-level type, bad syntax, invalid UTF-8 and a number out of range all give the
      // same message.
      EXPECT_EQ(message, "The body is not a JSON object") << c.body;
      continue;
    }
    EXPECT_TRUE(p.is_object());
    if (std::string(c.key_kind) == "int") {
      // is_number_integer() is also true for unsigned values, so the second test is needed to show
      // that positive numbers are stored as signed.
      EXPECT_TRUE(p["v"].is_number_integer() && !p["v"].is_number_unsigned()) << c.body;
    }
    if (std::string(c.key_kind) == "float") {
      EXPECT_TRUE(p["v"].is_number_float()) << c.body;
    }
  }
  // Far beyond the limit of 64 levels. The nesting has to be refused while reading, since a parser
  // that recursed once per level could run out of stack here, and the message must differ from the
  // one for bad syntax.
  std::string deep = "{\"v\":" + std::string(200000, '[') + std::string(200000, ']') + "}";
  Script_Params p;
  std::string message;
  EXPECT_FALSE(script_params_parse(deep, &p, &message));
  EXPECT_EQ(message, "The body nests arrays and objects deeper than 64 levels");
}

TEST_F(Dispatch, LookupIsExactAndSkipsHiddenRows) {
  struct Case {
    const char* method;
    const char* message;
  } cases[] = {
      {"Ping", "No command has the name \"Ping\""},
      {"", "No command has the name \"\""},
      {"hidden", "No command has the name \"hidden\""},
      {"ping ", "No command has the name \"ping \""},
  };
  for (const Case& c : cases) {
    json r = run(c.method, "");
    // dump() escapes the quotation marks inside the message, so that it can be set into the
    // expected JSON text.
    EXPECT_EQ(r, json::parse(std::string(R"({"error":{"code":"unknown_method","message":)") +
                             json(c.message).dump() + "}}"));
  }
  EXPECT_EQ(run("ping", ""), json::parse(R"({"result":"pong"})"));
}

TEST_F(Dispatch, ParameterTypes) {
  // Optional means that a parameter may be missing, not that it may be null: "name":null fails. A
  // number accepts the integer 10, but an integer refuses 10.0. Names outside the table, such as
  // "extra", are ignored.
  struct Case {
    const char* params;
    const char* failing;  // null: passes
  } cases[] = {
      {R"({"clip":[3,1]})", nullptr},
      {R"({"clip":[3]})", "clip"},
      {R"({"clip":[3,1,0]})", "clip"},
      {R"({"clip":["3",1]})", "clip"},
      {R"({"clip":[3,1.5]})", "clip"},
      {R"({"clip":null})", "clip"},
      {R"({})", "clip"},
      {R"({"clip":[3,1],"clips":[]})", nullptr},
      {R"({"clip":[3,1],"clips":[[1,2],[3]]})", "clips"},
      {R"({"clip":[3,1],"count":10})", nullptr},
      {R"({"clip":[3,1],"count":10.0})", "count"},
      {R"({"clip":[3,1],"at":10})", nullptr},
      {R"({"clip":[3,1],"at":"10"})", "at"},
      {R"({"clip":[3,1],"flag":0})", "flag"},
      {R"({"clip":[3,1],"name":null})", "name"},
      {R"({"clip":[3,1],"list":{}})", "list"},
      {R"({"clip":[3,1],"value":null,"extra":[]})", nullptr},
      {R"({"clip":[3],"count":1.5})", "clip"},  // the first declared failure wins
  };
  // Indexed by the enum value, so the order must follow Script_Parameter_Type.
  // TypesListIsBreadthFirst checks the same eight names in the same order.
  const char* type_of[] = {"handle",  "handles", "integer", "number",
                           "boolean", "string",  "array",   "any"};
  for (const Case& c : cases) {
    // The sync count shows how far a call came: it goes up by one when the checks pass and stays
    // the same when a check fails.
    int syncs = app.syncs;
    json r = run("echo", c.params);
    if (!c.failing) {
      EXPECT_TRUE(r.contains("result")) << c.params << " " << r;
      EXPECT_EQ(app.syncs, syncs + 1);
      continue;
    }
    std::string type;
    // Looks up the declared type of the failing parameter, from which the expected message is
    // built.
    for (const Script_Parameter& p : ECHO_PARAMETERS) {
      if (std::string(p.name) == c.failing) type = type_of[(int)p.type];
    }
    EXPECT_EQ(r["error"]["code"], "bad_params") << c.params;
    EXPECT_EQ(r["error"]["message"],
              "The parameter \"" + std::string(c.failing) + "\" must be of the type " + type)
        << c.params;
    EXPECT_EQ(app.syncs, syncs) << "a failed check must not reach the handler";
  }
}

// Calls script_command_run() directly, to compare the exact text and the return value false. The
// "{" that was in the buffer before the call must survive, so only what the handler added may be
// removed.
TEST_F(Dispatch, FailedHandlerLeavesNoPartialValue) {
  Script_Text out = "{";
  EXPECT_FALSE(script_command_run(&ctx, "fail", json::object(), &out));
  out.push_back('}');
  EXPECT_EQ(out, R"({"error":{"code":"failed","message":"The file \"x\" was not written"}})");
}

TEST_F(Dispatch, HandlesFromJson) {
  // Slot 3 goes into the lower half and generation 1 into the upper half.
  EXPECT_EQ(script_handle_from_json(json::parse("[3, 1]")), (uint64_t)1 << 32 | 3);
  // Each number is cut to 32 bits: -1 becomes 0xFFFFFFFF, and 4294967298, which is 2^32 + 2,
  // becomes 2. Out-of-range numbers therefore raise no error in this function.
  EXPECT_EQ(script_handle_from_json(json::parse("[-1, 4294967298]")),
            (uint64_t)2 << 32 | 0xFFFFFFFFu);
}

// Both halves of the handle have to match. [3,1] names a slot in use but an older generation, so
// it is not live.
bool fake_clip_is_live(void*, uint64_t clip) {
  // Slots 1 to 9 hold clips of generation 2.
  return (uint32_t)clip >= 1 && (uint32_t)clip <= 9 && clip >> 32 == 2;
}

TEST_F(Dispatch, ClipListsResolveEveryHandleOnce) {
  // use() does not set this proc, so the test has to supply it.
  ctx.procs.clip_is_live = fake_clip_is_live;
  // read is the number of handles in the output after the call. An error keeps those read before
  // it: [[1,2],[3,1],[4,2]] stops at the second and leaves one. A caller must therefore look at
  // the error before it uses the list.
  struct Case {
    const char* list;
    const char* code;  // null: fine
    size_t read;
  } cases[] = {
      {"[]", nullptr, 0},
      {"[[1,2],[9,2]]", nullptr, 2},
      {"[[1,2],[3,1],[4,2]]", "not_found", 1},
      {"[[0,2]]", "not_found", 0},
      {"[[1,2],[2,2],[1,2]]", "bad_params", 2},
  };
  for (const Case& c : cases) {
    std::vector<uint64_t> clips;
    Script_Error e = script_clips_from_json(&ctx, json::parse(c.list), &clips);
    EXPECT_EQ(e.failed, c.code != nullptr) << c.list;
    if (c.code) {
      EXPECT_STREQ(e.code, c.code) << c.list;
    }
    EXPECT_EQ(clips.size(), c.read) << c.list;
  }
  std::vector<uint64_t> clips;
  EXPECT_EQ(script_clips_from_json(&ctx, json::parse("[[1,2],[3,1]]"), &clips).message,
            "The clip does not exist");
  EXPECT_EQ(script_clips_from_json(&ctx, json::parse("[[1,2],[1,2]]"), &clips).message,
            "A clip is in the list two times");
}

TEST(ScriptEnumParam, AcceptsNamesAndListsThemOnError) {
  static const char* const content[] = {"text", "timer"};
  Script_Error e;
  // The result is the index in the list of names, so "timer" gives 1. The fourth argument is the
  // fallback, here 0, to tell it from the match.
  EXPECT_EQ(script_enum_param(json::parse(R"({"content":"timer"})"), "content", content, 0, &e), 1);
  EXPECT_FALSE(e.failed);
  // A value that is no string gives the fallback without an error.
  EXPECT_EQ(script_enum_param(json::parse(R"({"content":3})"), "content", content, 1, &e), 1);
  EXPECT_FALSE(e.failed);
  // An unknown name also returns the fallback, but sets the error. The return value alone cannot
  // tell this case from a match, so callers have to check e. Names are compared with their case.
  EXPECT_EQ(script_enum_param(json::parse(R"({"content":"Timer"})"), "content", content, 1, &e), 1);
  EXPECT_TRUE(e.failed);
  EXPECT_STREQ(e.code, "bad_params");
  EXPECT_EQ(e.message, R"(The parameter "content" must be one of ["text", "timer"])");
}

TEST_F(Dispatch, BatchIsOneUndoStepAndStopsAtTheFirstError) {
  // A batch that changes nothing stores no undo step.
  EXPECT_EQ(run("batch", R"({"commands":[]})"), json::parse(R"({"result":[]})"));
  EXPECT_TRUE(app.steps.empty());

  // The unknown second command ends the batch, and the third does not run. The reply as a whole is
  // still a "result", whose last element holds the error, so a client has to look inside the list.
  json r =
      run("batch", R"({"commands":[{"method":"touch"},{"method":"nope"},{"method":"touch"}]})");
  EXPECT_EQ(r, json::parse(R"({"result":[{"result":true},
      {"error":{"code":"unknown_method","message":"No command has the name \"nope\""}}]})"));
  // The change made before the error is kept and stored as a step; nothing is rolled back.
  EXPECT_EQ(app.steps, std::vector<std::string>{"Script"});
  // Only the touch counts as a modification. The step stored at the end of the batch must be
  // reported as unmodified, or this would be 2.
  EXPECT_EQ(app.changes, 1);
  // Both flags must be reset after a failed batch too. Otherwise the next single command would be
  // taken for part of a batch and store no step.
  EXPECT_FALSE(ctx.script_batch_active);
  EXPECT_FALSE(ctx.script_batch_changed);

  // Odd elements: params that are no object run with none; a string element
  // has the empty name.
  r = run("batch", R"({"commands":[{"method":"ping","params":[1]},"ping",{"method":"ping"}]})");
  // The first ping succeeds, the bare string fails, and the last ping is not reached: two results
  // for three elements.
  EXPECT_EQ(r["result"].size(), 2u);
  EXPECT_EQ(r["result"][0], json::parse(R"({"result":"pong"})"));
  EXPECT_EQ(r["result"][1]["error"]["message"], "No command has the name \"\"");

  r = run("batch", R"({"commands":[{"method":"ui.read"},{"method":"ping"}]})");
  // The refusal counts as the first error, so the ping behind it does not run.
  EXPECT_EQ(r["result"].size(), 1u);
  EXPECT_EQ(r["result"][0]["error"]["code"], "not_allowed");
  EXPECT_EQ(r["result"][0]["error"]["message"],
            "The command \"ui.read\" reads the UI at the end of a frame and cannot run in a batch");

  app.steps.clear();
  // The last touch matters. If the inner batch cleared the active flag at its end, this touch
  // would store a step of its own, and steps would hold more than the one "Script".
  r = run("batch", R"({"commands":[{"method":"touch"},
      {"method":"batch","params":{"commands":[{"method":"touch"}]}},{"method":"touch"}]})");
  EXPECT_EQ(r["result"].size(), 3u);
  EXPECT_EQ(app.steps, std::vector<std::string>{"Script"})
      << "a nested batch is part of the outer step";
}

TEST_F(Dispatch, AppCommands) {
  use(SCRIPT_COMMANDS);
  EXPECT_EQ(run("app.info", ""),
            json::parse(R"({"result":{"version":"0.5.2","os":"linux","encoders_ready":false}})"));
  app.encoders_ready = true;
  EXPECT_EQ(run("app.info", "")["result"]["encoders_ready"], true);

  EXPECT_EQ(run("app.quit", ""), json::parse(R"({"result":true})"));
  EXPECT_EQ(app.quits, 1);
  // From here fake_quit refuses, which the command has to report as an error instead of answering
  // true.
  app.quit_queues = false;
  json r = run("app.quit", "");
  EXPECT_EQ(r["error"]["code"], "failed");
  // Only the presence of a message is checked, so its wording may change.
  EXPECT_FALSE(r["error"]["message"].get<std::string>().empty());
}

TEST_F(Dispatch, CommandsList) {
  json fake = run("commands.list", "")["result"];
  for (const json& c : fake) EXPECT_NE(c["name"], "hidden");

  use(SCRIPT_COMMANDS);
  json list = run("commands.list", "")["result"];
  std::vector<std::string> names;
  for (const json& c : list) names.push_back(c["name"]);
  // The order of the command table is part of what is checked. A new command has to be added here
  // at its place, and one put near the front also shifts the fixed indices used below.
  EXPECT_EQ(names, (std::vector<std::string>{
                       "ping", "app.info", "app.quit", "commands.list", "types.list", "batch",
                       "actions.list", "action.run", "keymap.list", "project.get", "project.set",
                       "project.export_xml", "project.new", "project.open", "project.save", "markers.list",
                       "marker.add", "marker.set", "marker.delete", "tracks.list", "track.add",
                       "track.set", "track.move", "track.delete", "clips.list", "clip.get",
                       "clip.split", "clip.delete", "clip.move", "clips.move", "clip.trim",
                       "clip.set", "clips.link", "clips.unlink", "clips.set_synced",
                       "clip.clear_sync", "clip.move_into_sync", "clip.slip_into_sync",
                       "clip.add", "clip.add_text", "clip.add_color", "text.get", "text.set",
                       "fonts.list", "font.import", "transition.set", "transition.delete",
                       "media.list", "media.get", "media.import", "media.remove", "media.relink",
                       "media.import_sequence", "media.set", "bins.list", "bins.create",
                       "bins.move", "media.levels", "proxy.link", "proxy.unlink", "proxy.use",
                       "proxy.generate", "effect_types.list", "effects.list", "effect.get", "effect.add", "effect.remove",
                       "effect.set", "effect.set_option", "keyframes.set", "keyframe.add",
                       "keyframe.set_handles", "keyframe.delete", "keyframes.select",
                       "render.start", "render.status", "render.cancel", "render.settings.get", "render.settings.set",
                       "screenshot.start", "screenshot.status", "playhead.get", "playhead.set", "playhead.get_speed", "playhead.set_speed",
                       "selection.get", "selection.set", "ranges.set"}));
  // Index 5 is batch, the command with a description, a parameter and a list as its result.
  EXPECT_EQ(list[5]["description"],
            "Runs the commands in order in one frame, as one undo step. Stops at the first "
            "error. Returns one result or one error for each command that ran");
  EXPECT_EQ(list[5]["parameters"], json::parse(R"([{"name":"commands","type":"array",
      "optional":false,"description":"A list of {\"method\": ..., \"params\": ...}"}])"));
  EXPECT_EQ(list[5]["returns"], "[]object");
  EXPECT_EQ(list[5]["development_only"], false);
  EXPECT_EQ(list[0]["returns"], "string");
  EXPECT_EQ(list[1]["returns"], "App_Info");
  // app.quit has no return type, which is listed as "true".
  EXPECT_EQ(list[2]["returns"], "true");
  EXPECT_EQ(list[3]["returns"], "[]Command");
}

TEST_F(Dispatch, TypesListIsBreadthFirst) {
  use(SCRIPT_COMMANDS);
  json list = run("types.list", "")["result"];
  std::vector<std::string> names;
  for (const json& t : list) names.push_back(t["name"]);
  // The types the replies name, in command order, then the types their
  // fields name, in the order reached.
  EXPECT_EQ(names, (std::vector<std::string>{
                       "App_Info", "Command", "Type", "Action", "Keymap_Entry", "Project", "Marker", "Track", "Clip",
                       "Clip_Split", "Text", "Font", "Media", "Bin", "Levels", "Effect", "Render", "Render_Settings",
                       "Screenshot_Status", "Playhead", "Selection", "Parameter", "Type_Field", "Action_Subject",
                       "Action_Choice", "Keybind", "Clip_Type", "Transition", "Text_Content_Type", "Align",
                       "Vertical_Align", "Direction", "Box_Mode", "Timer_Unit", "Timer_Fraction", "Media_Load_State",
                       "Stream", "Proxy_Role", "Effect_Field", "Effect_Option", "Render_State", "Encoder_Failure",
                       "Encoder_Warning", "Encoder_Codec", "Encoder_Bit_Depth", "Encoder_Preset",
                       "Encoder_ProRes_Profile", "Encoder_Kind", "Encoder_Rate_Method", "Encoder_Advanced", "Range",
                       "Parameter_Type", "Key_Modifier", "Key", "Transition_Kind", "Effect_Field_Kind", "Keyframe",
                       "Encoder_Multipass", "Keyframe_Preset", "Keyframe_Handles"}));
  // Index 1 is Command. Its field parameters brings in the type Parameter, which is listed only
  // after all the types that replies name directly.
  EXPECT_EQ(list[1]["fields"][2], json::parse(R"({"name":"parameters","type":"[]Parameter"})"));
  EXPECT_EQ(list[1]["kind"], "object");
  // Both fields and values are present for each kind, with the one that does not apply as an empty
  // array, so a client need not test for a missing member.
  EXPECT_EQ(list[1]["values"], json::array());
  EXPECT_EQ(list[18], json::parse(R"({"name":"Screenshot_Status","kind":"object","values":[],
      "fields":[{"name":"busy","type":"boolean"},{"name":"paths","type":"[]string"}]})"));
  // Two steps away from the replies: Command leads to Parameter, and Parameter leads to this enum.
  // Breadth-first order therefore puts it as far back as index 51.
  EXPECT_EQ(list[51], json::parse(R"({"name":"Parameter_Type","kind":"enum","fields":[],
      "values":["handle","handles","integer","number","boolean","string","array","any"]})"));
  EXPECT_EQ(list[12], json::parse(R"({"name":"Media","kind":"object","values":[],"fields":[
      {"name":"hash","type":"string"},{"name":"path","type":"string"},
      {"name":"load_state","type":"Media_Load_State"},{"name":"duration_ns","type":"integer"},
      {"name":"streams","type":"[]Stream"},{"name":"proxy_role","type":"Proxy_Role"},
      {"name":"proxy","type":"string"},{"name":"use_proxy","type":"boolean"},
      {"name":"sequence_frame_count","type":"integer"},
      {"name":"sequence_frame_rate","type":"integer"},{"name":"bin","type":"integer"}]})"));
}

}  // namespace
