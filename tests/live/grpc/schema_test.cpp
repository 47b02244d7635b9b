// Schemas from .proto files, their request templates and the JSON form of
// messages both ways.

#include "live/grpc/message_json.h"
#include "live/grpc/message_reader.h"
#include "live/grpc/proto_loader.h"
#include "live/grpc/schema.h"
#include "support/temp_folder.h"

#include <google/protobuf/dynamic_message.h>
#include <gtest/gtest.h>

#include <filesystem>

namespace quoll::live_grpc {
namespace {

namespace pb = google::protobuf;

// Loads .proto files into schemas, checks their services, methods and request templates, and
// converts messages between JSON and protobuf in both directions. A load returns a plain listing
// with an id; find_method turns that id into descriptors and a message factory, which the message
// tests use to parse JSON into a dynamic message and write it back. A registration stays until
// drop_schema is called with its id, while a method reference already handed out keeps its types
// alive. Small schemas are written to temporary folders, and the larger ones are read from this
// folder in the source tree.
const std::string PROTOS = QUOLL_SOURCE_DIR "/tests/live/grpc/protos";

// A failed load is recorded and an empty schema returned, so the caller goes on until its own
// check of the services stops it. The ASSERT macros are not usable here because the function
// returns a value.
GrpcSchema load_or_fail(const std::vector<std::string>& files, const std::vector<std::string>& includes)
{
    auto schema = load_protos(files, includes);
    if (!schema)
        ADD_FAILURE() << schema.error().message();
    return schema.value_or(GrpcSchema {});
}

// Names must match exactly, the service with its package. The pointer leads into the given schema,
// so that schema has to outlive it; a missing method gives a null pointer.
const GrpcMethod* method_of(const GrpcSchema& schema, const std::string& service, const std::string& method)
{
    for (const auto& s : schema.services)
        if (s.name == service)
            for (const auto& m : s.methods)
                if (m.name == method)
                    return &m;
    return nullptr;
}

// Keeps the order of the listing, so comparing the result checks the order of services as well.
std::vector<std::string> schema_service_names(const GrpcSchema& schema)
{
    std::vector<std::string> names;
    for (const auto& service : schema.services)
        names.push_back(service.name);
    return names;
}

TEST(GrpcSchema, RouteGuideWithImportsAndWellKnownTypesLoadsToItsMethods)
{
    // The file is given by its full path and the include folder above it supplies its imports.
    auto schema = load_or_fail({ PROTOS + "/routeguide/route_guide.proto" }, { PROTOS });
    ASSERT_EQ(schema_service_names(schema), std::vector<std::string> { "routeguide.RouteGuide" });
    struct Expected {
        std::string name;
        bool client_streaming;
        bool server_streaming;
        std::string request_template;
    };
    // Templates show scalar fields with their defaults and leave out singular message fields. The
    // two flags together tell the four kinds of call apart.
    const Expected expected[] = {
        { "GetFeature", false, false, "{\n  \"latitude\": 0,\n  \"longitude\": 0\n}" },
        { "ListFeatures", false, true, "{}" }, // only message-typed fields
        { "RecordRoute", true, false, "{\n  \"latitude\": 0,\n  \"longitude\": 0\n}" },
        { "RouteChat", true, true, "{\n  \"message\": \"\"\n}" },
    };
    const auto& methods = schema.services[0].methods;
    // This has to stop the test on a mismatch, because the loop indexes both lists with one
    // counter.
    ASSERT_EQ(methods.size(), std::size(expected));
    for (size_t i = 0; i < methods.size(); ++i) {
        SCOPED_TRACE(expected[i].name);
        EXPECT_EQ(methods[i].name, expected[i].name);
        EXPECT_EQ(methods[i].full_path, "/routeguide.RouteGuide/" + expected[i].name);
        EXPECT_EQ(methods[i].client_streaming, expected[i].client_streaming);
        EXPECT_EQ(methods[i].server_streaming, expected[i].server_streaming);
        EXPECT_EQ(methods[i].request_template, expected[i].request_template);
    }
    // Only the length is fixed: each load makes a new id, so its content cannot be compared.
    EXPECT_EQ(schema.schema_id.size(), 36u);
}

TEST(GrpcSchema, TemplatesFollowFieldNumbersWithDefaultsAndWellKnownForms)
{
    test::TempFolder folder;
    // The id field is declared before name but has the higher number, so the template's order
    // reveals which of the two orders is followed.
    folder.write("a/b/golden.proto", R"(syntax = "proto3";
package a.b;
import "google/protobuf/timestamp.proto";
import "google/protobuf/wrappers.proto";
import "google/protobuf/empty.proto";
import "google/protobuf/struct.proto";
enum Kind { KIND_UNSPECIFIED = 0; KIND_B = 1; }
message Golden {
  int64 id = 2;
  string name = 1;
  repeated int32 tags = 3;
  Kind kind = 4;
}
message Renamed { string user_id = 1; }
service Svc {
  rpc Get(Golden) returns (Golden);
  rpc Rename(Renamed) returns (Golden);
  rpc At(google.protobuf.Timestamp) returns (Golden);
  rpc Count(google.protobuf.Int64Value) returns (Golden);
  rpc Nothing(google.protobuf.Empty) returns (Golden);
  rpc Loose(google.protobuf.Struct) returns (Golden);
}
)");
    auto schema = load_or_fail({ "a/b/golden.proto" }, { folder.path().string() });
    ASSERT_EQ(schema_service_names(schema), std::vector<std::string> { "a.b.Svc" });
    struct Case {
        std::string method;
        std::string request_template;
    };
    // The name comes first because its number is 1. 64-bit integers are quoted, a list is empty,
    // an enum shows the name of its zero value, and user_id becomes userId. Well-known types use
    // their own JSON forms, so a Timestamp request is a bare string and not an object.
    const Case cases[] = {
        { "Get", "{\n  \"name\": \"\",\n  \"id\": \"0\",\n  \"tags\": [],\n  \"kind\": \"KIND_UNSPECIFIED\"\n}" },
        { "Rename", "{\n  \"userId\": \"\"\n}" },
        { "At", "\"1970-01-01T00:00:00Z\"" },
        { "Count", "\"0\"" },
        { "Nothing", "{}" },
        { "Loose", "{}" },
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.method);
        const auto* method = method_of(schema, "a.b.Svc", c.method);
        ASSERT_NE(method, nullptr);
        EXPECT_EQ(method->full_path, "/a.b.Svc/" + c.method);
        EXPECT_EQ(method->request_template, c.request_template);
    }
    // Lookup wants the package-qualified service name and is case-sensitive for the method, so
    // neither "Svc" nor "get" is found.
    EXPECT_EQ(find_method(schema.schema_id, "Svc", "Get").error().message(), "service not found: Svc");
    EXPECT_EQ(find_method(schema.schema_id, "a.b.Svc", "get").error().message(), "method not found: get");
    EXPECT_TRUE(find_method(schema.schema_id, "a.b.Svc", "Get").has_value());
}

TEST(GrpcSchema, RegistrationsAreIndependentAndDroppingKeepsRunningCallsWhole)
{
    auto first = load_or_fail({ PROTOS + "/routeguide/geo.proto", PROTOS + "/routeguide/route_guide.proto" },
        { PROTOS });
    auto second = load_or_fail({ "routeguide/route_guide.proto" }, { PROTOS });
    // The same service loaded twice gives two registrations, so dropping one cannot disturb users
    // of the other.
    EXPECT_NE(first.schema_id, second.schema_id);
    // Taken before the drop, as a running call would do, to see whether the reference survives it.
    auto held = find_method(first.schema_id, "routeguide.RouteGuide", "GetFeature");
    ASSERT_TRUE(held.has_value());

    drop_schema(first.schema_id);
    // Dropping an id again, or one that was never registered, has no effect.
    drop_schema(first.schema_id);
    drop_schema("never-registered");
    EXPECT_EQ(find_method(first.schema_id, "routeguide.RouteGuide", "GetFeature").error().message(),
        "unknown schema id (reflect or load a .proto first)");
    EXPECT_TRUE(find_method(second.schema_id, "routeguide.RouteGuide", "GetFeature").has_value());
    // The call's own reference still reaches its types.
    EXPECT_EQ(held->method->input_type()->full_name(), "routeguide.Point");
    drop_schema(second.schema_id);
}

TEST(GrpcSchema, LoadingFollowsTheIncludePathsOnly)
{
    test::TempFolder first;
    test::TempFolder second;
    // The two folders hold different files under one name. Their packages differ, so the listed
    // services tell which copy was used.
    first.write("shared.proto", "syntax = \"proto3\"; package one; message A {} service One { rpc Go(A) returns (A); }");
    second.write("shared.proto", "syntax = \"proto3\"; package two; message A {} service Two { rpc Go(A) returns (A); }");
    // The message one.A exists only in the first folder's copy, so this file compiles only when
    // that copy wins.
    second.write("user.proto", "syntax = \"proto3\"; import \"shared.proto\"; package user;"
                               " service User { rpc Go(one.A) returns (one.A); }");
    // A copy of a well-known file in an include folder wins over the built-in one.
    first.write("google/protobuf/timestamp.proto",
        "syntax = \"proto3\"; package google.protobuf; message Timestamp { int64 seconds = 1; int32 nanos = 2; }"
        " message Marker { string seen = 1; }");
    second.write("time.proto", "syntax = \"proto3\"; import \"google/protobuf/timestamp.proto\"; package t;"
                               " service T { rpc At(google.protobuf.Marker) returns (google.protobuf.Timestamp); }");

    // The order matters: a name is looked up in the first folder before the second.
    auto includes = std::vector<std::string> { first.path().string(), second.path().string() };
    // The full path lies in the second folder, yet its import resolves to the first. Services of
    // imported files are listed too, here ahead of the file's own.
    auto user = load_or_fail({ (second.path() / "user.proto").string() }, includes);
    EXPECT_EQ(schema_service_names(user), (std::vector<std::string> { "one.One", "user.User" }));

    // A relative name and a full path that lead to the same file count as one, so its service is
    // listed once.
    auto listed_twice = load_or_fail({ "shared.proto", (first.path() / "shared.proto").string() }, includes);
    EXPECT_EQ(schema_service_names(listed_twice), std::vector<std::string> { "one.One" });

    auto time = load_or_fail({ "time.proto" }, includes);
    ASSERT_NE(method_of(time, "t.T", "At"), nullptr);
    EXPECT_EQ(method_of(time, "t.T", "At")->request_template, "{\n  \"seen\": \"\"\n}")
        << "the include folder's copy, which alone has this type, was used";

    // Loading nothing is not an error; it gives a schema without services.
    auto empty = load_or_fail({}, {});
    EXPECT_TRUE(empty.services.empty());

    struct Failure {
        std::string name;
        std::vector<std::string> files;
        std::vector<std::string> includes;
        std::string starts_with;
    };
    // A full path must lie under an include folder and must be the copy its relative name resolves
    // to; the second shared.proto is hidden by the first and therefore refused. With only the
    // second folder, user.proto finds the wrong shared.proto, which has no one.A.
    const Failure failures[] = {
        { "absolute path outside every include", { (second.path() / "user.proto").string() }, {},
            "proto compile failed: " },
        { "second copy of a shadowed name", { (second.path() / "shared.proto").string() }, includes,
            "proto compile failed: " },
        { "import with no include path", { "user.proto" }, { second.path().string() }, "proto compile failed: " },
        { "missing file", { "nowhere.proto" }, includes, "proto compile failed: " },
    };
    for (const auto& f : failures) {
        SCOPED_TRACE(f.name);
        auto result = load_protos(f.files, f.includes);
        ASSERT_FALSE(result.has_value());
        // Only the fixed opening is compared, since the compiler's own words follow it.
        EXPECT_EQ(result.error().message().rfind(f.starts_with, 0), 0u) << result.error().message();
    }

    // A syntax error names the file and its position.
    test::TempFolder broken;
    // The message has no name, so the error falls on the second line of this file, which the
    // search below looks for after the file name.
    broken.write("bad.proto", "syntax = \"proto3\";\nmessage {\n");
    auto bad = load_protos({ "bad.proto" }, { broken.path().string() });
    ASSERT_FALSE(bad.has_value());
    EXPECT_NE(bad.error().message().find("bad.proto:2:"), std::string::npos) << bad.error().message();
}

TEST(GrpcSchema, DescriptorSetsAreBuiltWhateverOrderTheFilesCameIn)
{
    pb::FileDescriptorProto base;
    base.set_name("base.proto");
    base.set_syntax("proto3");
    base.add_message_type()->set_name("Base");
    pb::FileDescriptorProto top;
    top.set_name("top.proto");
    top.set_syntax("proto3");
    // This dependency is what ties the order: a descriptor pool can build a file only after the
    // files it imports.
    top.add_dependency("base.proto");
    auto* message = top.add_message_type();
    message->set_name("Top");
    auto* field = message->add_field();
    field->set_name("base");
    field->set_number(1);
    field->set_type(pb::FieldDescriptorProto::TYPE_MESSAGE);
    // The leading dot marks a fully qualified name, which needs no search through enclosing
    // scopes.
    field->set_type_name(".Base");
    field->set_label(pb::FieldDescriptorProto::LABEL_OPTIONAL);

    // The dependent file is passed first on purpose, so the builder has to find a workable order
    // itself.
    EXPECT_TRUE(build_schema({ top, base }).has_value());
    // Without base.proto no order can work, and the result is an error and not a partial schema.
    auto missing = build_schema({ top });
    ASSERT_FALSE(missing.has_value());
    EXPECT_EQ(missing.error().message().rfind("descriptor error: ", 0), 0u) << missing.error().message();
}

// Messages of the probe file, for the JSON cases.
struct ProbeTypes {
    // The members are initialized in the order they are declared, and each of the later ones
    // depends on an earlier one, so they must not be rearranged.
    GrpcSchema schema = load_or_fail({ "probe/probe.proto" }, { PROTOS });
    // Holds the schema as well as the method, so the descriptor and factory taken from it below
    // stay valid for the life of this object.
    MethodRef describe = find_method(schema.schema_id, "quoll.probe.Shapes", "Describe").value();
    const pb::Descriptor& item = *describe.method->input_type();
    // The schema is reached as const, but building messages with the factory changes it, because
    // it creates prototypes on demand.
    pb::DynamicMessageFactory& factory = const_cast<pb::DynamicMessageFactory&>(describe.schema->factory);
    // Removes only the registration; the members are destroyed after this body, so the references
    // stay good until then.
    ~ProbeTypes() { drop_schema(schema.schema_id); }
};

TEST(GrpcMessageJson, WritesEveryFieldKindAsTheMappingDoes)
{
    ProbeTypes types;
    // The input mixes accepted spellings: 64-bit integers as numbers or strings, user_id under its
    // .proto name, map keys out of order and a null for the null-valued field.
    auto parsed = parse_message(types.item, types.factory, R"({
        "name": "a", "id": 5, "tags": [1, 2], "kind": "KIND_OTHER", "ratio": 1.5, "weight": 0.1,
        "active": true, "blob": "AAE=", "big": "18446744073709551615", "counts": {"b": 2, "a": "1"},
        "note": "", "parent": {}, "number": 0, "user_id": "u", "wait": "-1.5s",
        "extra": {"k": [null, true, 1, "s", {}]}, "boxed": "-7", "nothing": null
    })");
    ASSERT_TRUE(parsed.has_value()) << parsed.error().message();
    auto text = message_to_json(**parsed);
    ASSERT_TRUE(text.has_value()) << text.error();
    // The output has one form whatever the input's was: 64-bit integers quoted, map keys sorted,
    // userId in camel case, and the duration with three decimals. Numbers inside the free-form
    // struct are doubles, so 1 becomes 1.0. The empty parent shows which fields appear unset:
    // plain scalars, lists and maps do, while note, number, wait, extra and boxed are left out.
    EXPECT_EQ(*text, R"({
  "name": "a",
  "id": "5",
  "tags": [
    1,
    2
  ],
  "kind": "KIND_OTHER",
  "ratio": 1.5,
  "weight": 0.1,
  "active": true,
  "blob": "AAE=",
  "big": "18446744073709551615",
  "counts": {
    "a": "1",
    "b": "2"
  },
  "note": "",
  "parent": {
    "name": "",
    "id": "0",
    "tags": [],
    "kind": "KIND_UNSPECIFIED",
    "ratio": 0.0,
    "weight": 0.0,
    "active": false,
    "blob": "",
    "big": "0",
    "counts": {},
    "userId": "",
    "nothing": null
  },
  "number": 0,
  "userId": "u",
  "wait": "-1.500s",
  "extra": {
    "k": [
      null,
      true,
      1.0,
      "s",
      {}
    ]
  },
  "boxed": "-7",
  "nothing": null
})");
}

TEST(GrpcMessageJson, NumbersAndTextsKeepTheirExactForms)
{
    ProbeTypes types;
    struct Case {
        std::string input;
        std::string expected_line; // the one member the output must hold
    };
    // Doubles keep a decimal point or an exponent, so 100 is written as 100.0, while small and
    // large values change to exponents. An enum number without a name stays a number. The
    // URL-style base64 "-_8" is accepted without padding and comes back as "+/8=" in the standard
    // alphabet.
    const Case cases[] = {
        { R"({"ratio": 1e20})", "\"ratio\": 1e20" },
        { R"({"ratio": 100})", "\"ratio\": 100.0" },
        { R"({"ratio": 0.000012})", "\"ratio\": 0.000012" },
        { R"({"ratio": 1.2e-7})", "\"ratio\": 1.2e-7" },
        { R"({"ratio": 123456.5})", "\"ratio\": 123456.5" },
        { R"({"ratio": "NaN"})", "\"ratio\": \"NaN\"" },
        { R"({"ratio": "-Infinity"})", "\"ratio\": \"-Infinity\"" },
        { R"({"weight": 3.4028235e38})", "\"weight\": 3.4028235e38" },
        { R"({"id": "-9223372036854775808"})", "\"id\": \"-9223372036854775808\"" },
        { R"({"name": "line\nquote\" tab\t \u0001 é"})", R"("name": "line\nquote\" tab\t \u0001 é")" },
        { R"({"kind": 7})", "\"kind\": 7" },
        { R"({"blob": "-_8"})", "\"blob\": \"+/8=\"" },
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.input);
        auto parsed = parse_message(types.item, types.factory, c.input);
        ASSERT_TRUE(parsed.has_value()) << parsed.error().message();
        auto text = message_to_json(**parsed);
        ASSERT_TRUE(text.has_value()) << text.error();
        // The newline and two blanks in front and the comma behind pin the match to one whole
        // top-level member, so "ratio": 1 could not pass for "ratio": 1.5. The comma can be relied
        // on because the null-valued field is written last.
        EXPECT_NE(text->find("\n  " + c.expected_line + ",\n"), std::string::npos) << *text;
    }
}

TEST(GrpcMessageJson, ValuesWithoutAJsonFormAreReportedNotWritten)
{
    ProbeTypes types;
    // Built through reflection so that the value reaches the writer without passing the parser's
    // checks first.
    std::unique_ptr<pb::Message> item(types.factory.GetPrototype(&types.item)->New());
    const auto* wait = types.item.FindFieldByName("wait");
    // The same factory is passed on so that the nested message is created from the same set of
    // dynamic types as its parent.
    auto* duration = item->GetReflection()->MutableMessage(item.get(), wait, &types.factory);
    // A protobuf Duration is limited to 315,576,000,000 seconds either way, and 400,000,000,000
    // lies beyond that, so there is no valid text for it.
    duration->GetReflection()->SetInt64(duration, duration->GetDescriptor()->FindFieldByName("seconds"),
        400'000'000'000);
    EXPECT_FALSE(message_to_json(*item).has_value());

    std::unique_ptr<pb::Message> text(types.factory.GetPrototype(&types.item)->New());
    // The byte 0xff never occurs in UTF-8, so this string cannot be put into JSON.
    text->GetReflection()->SetString(text.get(), types.item.FindFieldByName("name"), "\xff");
    auto result = message_to_json(*text);
    ASSERT_FALSE(result.has_value());
    EXPECT_EQ(result.error(), "a string is not valid UTF-8");
}

TEST(GrpcMessageReader, RefusesWhatTheMappingRefusesWithPositions)
{
    ProbeTypes types;
    struct Case {
        std::string input;
        std::string error;
    };
    // Expected texts are openings, cut short where the rest is long or varies. The stray x in the
    // first case is the 15th character of its text. The value 2147483648 is one above the largest
    // 32-bit integer, and it and the 64-bit minimum must be refused, not narrowed into an enum.
    // Leading newlines count towards the reported position, and 200 open brackets have to come
    // back as an ordinary error.
    const Case cases[] = {
        { R"({"name": "a"} x)", "invalid request JSON: trailing characters at line 1 column 15" },
        { R"({"nope": 1})", "invalid request JSON: unknown field `nope`, expected one of " },
        { R"({"name": 1})", "invalid request JSON: invalid type: integer `1`, expected a string at line 1 column " },
        { R"({"id": "x"})", "invalid request JSON: invalid type: string \"x\", expected i64 at line 1 column " },
        { R"({"tags": [1, 2147483648]})", "invalid request JSON: invalid value: integer `2147483648`, expected i32" },
        { R"({"kind": "KIND_NONE"})", "invalid request JSON: unknown variant `KIND_NONE`, expected `KIND_UNSPECIFIED` or `KIND_OTHER`" },
        { R"({"kind": -9223372036854775808})", "invalid request JSON: invalid value: integer `-9223372036854775808`, expected enum Kind" },
        { R"({"kind": 2147483648})", "invalid request JSON: invalid value: integer `2147483648`, expected enum Kind" },
        { R"({"label": "a", "number": 1})", "invalid request JSON: more than one field of oneof `choice` is set" },
        { R"({"name": "a", "name": "b"})", "invalid request JSON: duplicate field `name`" },
        { R"({"wait": "5 minutes"})", "invalid request JSON: invalid value: string \"5 minutes\", expected a duration" },
        { "{\n\"name\": \"a\",\n}", "invalid request JSON: " },
        { "\n\n  {\"name\": 1}", "invalid request JSON: invalid type: integer `1`, expected a string at line 3 column " },
        { std::string(200, '[') , "invalid request JSON: " },
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.input);
        auto parsed = parse_message(types.item, types.factory, c.input);
        ASSERT_FALSE(parsed.has_value());
        EXPECT_EQ(parsed.error().message().rfind(c.error, 0), 0u) << parsed.error().message();
        // Checked separately because several of the expected openings stop before the position.
        EXPECT_NE(parsed.error().message().find(" at line "), std::string::npos) << parsed.error().message();
    }

    // Blank text stands for an empty message, just as an empty object does, so a request can be
    // left unfilled.
    for (const auto* blank : { "", "  \n\t ", "{}" }) {
        auto parsed = parse_message(types.item, types.factory, blank);
        ASSERT_TRUE(parsed.has_value()) << parsed.error().message();
        // An encoded size of zero shows that no field was set.
        EXPECT_EQ((*parsed)->ByteSizeLong(), 0u);
    }
}

}
}
