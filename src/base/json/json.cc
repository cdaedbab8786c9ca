/*
 * Implements the JSON writer, a read-only value view over nlohmann::ordered_json, parsing with
 * byte-offset errors, and helpers for the header's Decode templates. Writer appends text to one
 * string; a stack of element counts, one per open container, decides where commas and line breaks
 * go, and Key sets a flag so its value gets neither. Value holds an untyped pointer into a
 * Document's tree, so every view depends on that Document staying alive. Parse first tries a parse
 * that does not throw, and only on failure runs a second SAX pass to find where the error is.
 */
#include "base/json/json.h"

#include <nlohmann/json.hpp>

#include "base/base64.h"
#include "base/text.h"
#include "base/unicode.h"

namespace plovik::json {

using Json = nlohmann::ordered_json;

// [Writer]

void Writer::Newline(size_t depth) {
  // Example: with prefix ">" and an indent of two spaces, depth 2 appends a newline, ">" and then
  // four spaces.
  out_.push_back('\n');
  out_ += prefix_;
  for (size_t i = 0; i < depth; i++)
    out_ += indent_;
}

// Runs before every key and value. A value right after Key gets nothing, so it follows its colon
// directly, and a top-level value gets nothing either. Otherwise the line break goes at a depth
// equal to the number of open containers.
void Writer::BeforeValue() {
  if (after_key_) {
    after_key_ = false;
    return;
  }
  if (counts_.empty()) return;
  // Post-increment compares the old count, so the first element (count 0) gets no comma and raises
  // the count to 1.
  if (counts_.back()++ > 0) out_.push_back(',');
  if (!indent_.empty() || !prefix_.empty()) Newline(counts_.size());
}

void Writer::BeginObject() {
  BeforeValue();
  out_.push_back('{');
  counts_.push_back(0);
}

void Writer::Key(std::string_view key) {
  BeforeValue();
  AppendQuoted(out_, key);
  out_.push_back(':');
  // Indented output writes "key": value, compact output writes "key":value.
  if (!indent_.empty() || !prefix_.empty()) out_.push_back(' ');
  after_key_ = true;
}

void Writer::EndObject() {
  const size_t n = counts_.back();
  counts_.pop_back();
  // The closing brace goes on its own line at the parent's depth only if something was written, so
  // an empty object stays {}.
  if (n > 0 && (!indent_.empty() || !prefix_.empty())) Newline(counts_.size());
  out_.push_back('}');
}

void Writer::BeginArray() {
  BeforeValue();
  out_.push_back('[');
  counts_.push_back(0);
}

void Writer::EndArray() {
  const size_t n = counts_.back();
  counts_.pop_back();
  // Uses the same rule as EndObject, so an empty list stays [].
  if (n > 0 && (!indent_.empty() || !prefix_.empty())) Newline(counts_.size());
  out_.push_back(']');
}

void Writer::String(std::string_view s) {
  BeforeValue();
  AppendQuoted(out_, s);
}

void Writer::Bool(bool b) {
  BeforeValue();
  out_ += b ? "true" : "false";
}

void Writer::Int(int64_t v) {
  BeforeValue();
  out_ += std::to_string(v);
}

void Writer::Uint(uint64_t v) {
  BeforeValue();
  out_ += std::to_string(v);
}

void Writer::Null() {
  BeforeValue();
  out_ += "null";
}

void Writer::Bytes(std::span<const uint8_t> b) {
  BeforeValue();
  out_.push_back('"');
  // Base64 text has no characters JSON must escape, so it goes straight between the quotes.
  out_ += Base64Encode(b, true);
  out_.push_back('"');
}

void Writer::Time(const WallTime& t) {
  BeforeValue();
  out_.push_back('"');
  // RFC 3339 text also needs no escaping.
  out_ += t.FormatRfc3339Nano();
  out_.push_back('"');
}

// ASCII bytes go through the switch one at a time; a byte of 0x80 or above starts a UTF-8 sequence
// that is handled as a whole.
void AppendQuoted(std::string& out, std::string_view s) {
  static constexpr char kHex[] = "0123456789abcdef";
  out.push_back('"');
  for (size_t i = 0; i < s.size();) {
    const auto c = static_cast<unsigned char>(s[i]);
    if (c < 0x80) {
      switch (c) {
        case '"':
          out += "\\\"";
          break;
        case '\\':
          out += "\\\\";
          break;
        case '\n':
          out += "\\n";
          break;
        case '\r':
          out += "\\r";
          break;
        case '\t':
          out += "\\t";
          break;
        case '\b':
          out += "\\b";
          break;
        case '\f':
          out += "\\f";
          break;
        case '<':
        case '>':
        case '&':
          out += "\\u00";
          out.push_back(kHex[c >> 4]);
          out.push_back(kHex[c & 15]);
          break;
        default:
          if (c < 0x20) {
            out += "\\u00";
            out.push_back(kHex[c >> 4]);
            out.push_back(kHex[c & 15]);
          } else {
            out.push_back(static_cast<char>(c));
          }
      }
      i++;
      continue;
    }
    auto [r, len] = DecodeUtf8(s, i);
    if (r < 0) {
      out += "\\ufffd";
    } else if (r == 0x2028 || r == 0x2029) {
      out += r == 0x2028 ? "\\u2028" : "\\u2029";
    } else {
      // Valid multi-byte sequences are copied as raw bytes, not escaped.
      out.append(s.substr(i, static_cast<size_t>(len)));
    }
    i += static_cast<size_t>(len);
  }
  out.push_back('"');
}

// [Value]

namespace {

// Every Value's v_ points at a Json node owned by a Document.
const Json& J(const void* v) {
  return *static_cast<const Json*>(v);
}

}  // namespace

Value::Kind Value::kind() const {
  switch (J(v_).type()) {
    case Json::value_t::boolean:
      return Kind::kBool;
    case Json::value_t::number_integer:
    case Json::value_t::number_unsigned:
    case Json::value_t::number_float:
      return Kind::kNumber;
    case Json::value_t::string:
      return Kind::kString;
    case Json::value_t::array:
      return Kind::kArray;
    case Json::value_t::object:
      return Kind::kObject;
    default:
      return Kind::kNull;
  }
}

bool Value::as_bool() const {
  return J(v_).get_ref<const Json::boolean_t&>();
}

const std::string& Value::as_string() const {
  return J(v_).get_ref<const Json::string_t&>();
}

std::optional<int64_t> Value::as_int64() const {
  const Json& j = J(v_);
  // nlohmann also counts unsigned numbers as integers, so they are excluded here and go through
  // the range check. Example: 2^63 is stored as unsigned and is above the int64 maximum, so the
  // result is nullopt.
  if (j.is_number_integer() && !j.is_number_unsigned()) return j.get<int64_t>();
  if (j.is_number_unsigned()) {
    const auto u = j.get<uint64_t>();
    if (u <= static_cast<uint64_t>(std::numeric_limits<int64_t>::max()))
      return static_cast<int64_t>(u);
  }
  return std::nullopt;
}

std::optional<uint64_t> Value::as_uint64() const {
  const Json& j = J(v_);
  // A non-negative value stored as signed converts as well; -1 and any float give nullopt.
  if (j.is_number_unsigned()) return j.get<uint64_t>();
  if (j.is_number_integer()) {
    const auto i = j.get<int64_t>();
    if (i >= 0) return static_cast<uint64_t>(i);
  }
  return std::nullopt;
}

size_t Value::size() const {
  return J(v_).size();
}

Value Value::at(size_t i) const {
  // i must be below size(); this indexes a const array without checking.
  return Value(&J(v_)[i]);
}

Status Value::ForEachMember(const std::function<Status(std::string_view, const Value&)>& fn) const {
  for (const auto& [key, member] : J(v_).items()) {
    if (Status s = fn(key, Value(&member)); !s) return s;
  }
  return OkStatus();
}

std::string_view KindName(Value::Kind k) {
  switch (k) {
    case Value::Kind::kNull:
      return "null";
    case Value::Kind::kBool:
      return "bool";
    case Value::Kind::kNumber:
      return "number";
    case Value::Kind::kString:
      return "string";
    case Value::Kind::kArray:
      // Named "list" in error texts, matching TypeName for vectors.
      return "list";
    case Value::Kind::kObject:
      return "object";
  }
  // Reached only for a value outside the enum.
  return "value";
}

// [Document]

struct Document::Impl {
  Json root;
};

Document::Document(std::unique_ptr<Impl> impl) : impl_(std::move(impl)) {}
Document::Document(Document&&) noexcept = default;
Document& Document::operator=(Document&&) noexcept = default;
Document::~Document() = default;

Value Document::root() const {
  return Value(&impl_->root);
}

namespace {

// Accepts every event and keeps the byte position of the first syntax error.
class ErrorPosition final : public nlohmann::json_sax<Json> {
 public:
  // The byte position passed to parse_error; it stays 0 if no error is reported.
  size_t position = 0;
  bool null() override { return true; }
  bool boolean(bool) override { return true; }
  bool number_integer(number_integer_t) override { return true; }
  bool number_unsigned(number_unsigned_t) override { return true; }
  bool number_float(number_float_t, const string_t&) override { return true; }
  bool string(string_t&) override { return true; }
  bool binary(binary_t&) override { return true; }
  bool start_object(std::size_t) override { return true; }
  bool key(string_t&) override { return true; }
  bool end_object() override { return true; }
  bool start_array(std::size_t) override { return true; }
  bool end_array() override { return true; }
  bool parse_error(std::size_t pos, const std::string&,
                   const nlohmann::detail::exception&) override {
    position = pos;
    // Returning false stops the parse at the first error.
    return false;
  }
};

}  // namespace

Result<Document> Document::Parse(std::string_view text) {
  auto impl = std::make_unique<Impl>();
  // With exceptions off, a syntax error yields a discarded value instead of throwing, so valid
  // text is parsed only once.
  impl->root = Json::parse(text.begin(), text.end(), nullptr, /*allow_exceptions=*/false);
  if (!impl->root.is_discarded()) return Document(std::move(impl));
  ErrorPosition sax;
  // The second pass runs only on failure; strict mode makes text after the single value an error
  // too.
  Json::sax_parse(text.begin(), text.end(), &sax, nlohmann::detail::input_format_t::json, true);
  // The position counts the bytes read up to and including the failing one; past the
  // end of the text it is one more than its size.
  if (sax.position > text.size()) return Errorf("json: unexpected end of input");
  // Example by that count: for "[1,]" the failing "]" is the 4th byte read, so offset 3 is
  // reported. For "[1," the position is past the end, so the error above applies instead.
  return Errorf("json: syntax error at offset {}", sax.position > 0 ? sax.position - 1 : 0);
}

// [decoding helpers]

namespace internal {

// Recurses to the root first, then appends each step: keys joined by dots, indexes in brackets,
// with "value" in front of a path that starts with an index. Examples: recents, then 2, then room
// gives "recents[2].room"; a top-level list element gives "value[0]"; null gives "value".
std::string FormatPath(const Path* p) {
  if (p == nullptr) return "value";
  std::string out = p->parent != nullptr ? FormatPath(p->parent) : "";
  if (p->is_index) {
    if (out.empty()) out = "value";
    out += "[" + std::to_string(p->index) + "]";
  } else {
    if (!out.empty()) out.push_back('.');
    out += p->key;
  }
  return out;
}

// Example: "json: cannot unmarshal number into host.pin of type string".
Error TypeError(const Value& v, std::string_view type, const Path* p) {
  return Errorf("json: cannot unmarshal {} into {} of type {}", KindName(v.kind()), FormatPath(p),
                type);
}

Error ValueError(std::string_view what, const Path* p, const Error& cause) {
  // The cause's own text follows the prefix, e.g. "json: time in created: " and then the parse
  // error.
  return cause.Wrap(fmt::format("json: {} in {}", what, FormatPath(p)));
}

Status DecodeBytes(const Value& v, std::vector<uint8_t>& out, const Path* p) {
  // Null never reaches here: Decode clears a bytes vector on null before dispatching.
  if (v.kind() != Value::Kind::kString) return TypeError(v, "bytes", p);
  Result<std::vector<uint8_t>> b = Base64Decode(v.as_string(), true);
  if (!b) return ValueError("bytes", p, b.error());
  out = std::move(*b);
  return OkStatus();
}

Status DecodeTime(const Value& v, WallTime& out, const Path* p) {
  if (v.kind() != Value::Kind::kString) return TypeError(v, "time", p);
  Result<WallTime> t = WallTime::ParseRfc3339(v.as_string());
  if (!t) return ValueError("time", p, t.error());
  out = *t;
  return OkStatus();
}

// Two passes, so an exact match wins even when an earlier key matches only by case: keys {"Pin",
// "pin"} with key "pin" give 1, not 0. Among several case-insensitive matches, the first one wins.
int MatchField(std::span<const std::string_view> keys, std::string_view key) {
  for (size_t i = 0; i < keys.size(); i++) {
    if (keys[i] == key) return static_cast<int>(i);
  }
  for (size_t i = 0; i < keys.size(); i++) {
    if (EqualFoldAscii(keys[i], key)) return static_cast<int>(i);
  }
  return -1;
}

}  // namespace internal
}  // namespace plovik::json
