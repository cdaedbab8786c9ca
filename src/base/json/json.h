// JSON for plain records in the program's stored and wire formats. Writing puts
// members in declaration order, compact or indented, escapes <, >, &, U+2028 and
// U+2029, writes `WallTime` as RFC 3339 with fraction and offset, bytes as padded
// Base64, and an empty list without an omit rule as null. Reading matches member names
// exactly or else without regard to ASCII case, ignores unknown members, and leaves
// members that are absent (or null) as they were.
//
// A record takes part by declaring, in its own namespace:
//   constexpr auto JsonFields(json::Tag<UserSession>) {
//     return json::Fields(json::Field("room", &UserSession::Room),
//                         json::Field("pin", &UserSession::Pin, json::kOmitEmpty));
//   }
// Member types: std::string, bool, integers, WallTime, std::vector<uint8_t> (bytes),
// std::vector<T>, std::optional<T> and other records.
#ifndef PLOVIK_BASE_JSON_JSON_H_
#define PLOVIK_BASE_JSON_JSON_H_

#include <array>
#include <cstdint>
#include <functional>
#include <limits>
#include <memory>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <tuple>
#include <type_traits>
#include <utility>
#include <vector>

#include "base/result.h"
#include "base/walltime.h"

namespace plovik::json {

template <typename T>
struct Tag {};

// When a member is written: always, or only when it is not empty (false, 0, "", an
// empty list or bytes, an absent optional; records and times are never empty).
enum class Rule { kAlways, kOmitEmpty };
inline constexpr Rule kOmitEmpty = Rule::kOmitEmpty;

template <typename T, typename M>
struct FieldDef {
  std::string_view key;
  M T::*member;
  Rule rule;
};

template <typename T, typename M>
constexpr FieldDef<T, M> Field(std::string_view key, M T::*member, Rule rule = Rule::kAlways) {
  return {key, member, rule};
}

template <typename... F>
constexpr std::tuple<F...> Fields(F... f) {
  return std::tuple<F...>(f...);
}

// Streams JSON text. Compact without an indent; with one, Go-style: every element on
// its own line starting with `prefix` and one `indent` per level, "key": value, and
// empty objects and lists kept as {} and [].
class Writer {
 public:
  Writer() = default;
  Writer(std::string_view prefix, std::string_view indent) : prefix_(prefix), indent_(indent) {}

  void BeginObject();
  void Key(std::string_view key);
  void EndObject();
  void BeginArray();
  void EndArray();
  void String(std::string_view s);
  void Bool(bool b);
  void Int(int64_t v);
  void Uint(uint64_t v);
  void Null();
  void Bytes(std::span<const uint8_t> b);
  void Time(const WallTime& t);

  std::string Take() { return std::move(out_); }

 private:
  void BeforeValue();
  void Newline(size_t depth);

  std::string prefix_, indent_;
  std::string out_;
  std::vector<size_t> counts_;  // elements written per open container
  bool after_key_ = false;
};

// Appends `s` as a JSON string: quotes, \" \\ \n \r \t \b \f, other controls as
// \u00XX, <, >, & as \u003c, \u003e, \u0026, U+2028/U+2029 escaped, invalid UTF-8
// bytes as \ufffd.
void AppendQuoted(std::string& out, std::string_view s);

// A read-only view of one parsed value; valid while its `Document` lives.
class Value {
 public:
  enum class Kind { kNull, kBool, kNumber, kString, kArray, kObject };
  Kind kind() const;
  bool is_null() const { return kind() == Kind::kNull; }
  // Preconditions: the matching kind.
  bool as_bool() const;
  const std::string& as_string() const;
  // The number as an integer when it is one and fits; nullopt otherwise.
  std::optional<int64_t> as_int64() const;
  std::optional<uint64_t> as_uint64() const;
  size_t size() const;
  Value at(size_t i) const;
  // Calls `fn` for every member of an object, in document order (a repeated key once,
  // at its first place, with its last value); stops at the first error.
  Status ForEachMember(const std::function<Status(std::string_view, const Value&)>& fn) const;

 private:
  friend class Document;
  explicit Value(const void* v) : v_(v) {}
  const void* v_;
};

// "string", "number", ... as used in error texts.
std::string_view KindName(Value::Kind k);

// A parsed JSON text.
class Document {
 public:
  // Parses exactly one JSON value with optional surrounding white space. Errors:
  // "json: unexpected end of input", "json: syntax error at offset N".
  static Result<Document> Parse(std::string_view text);
  Document(Document&&) noexcept;
  Document& operator=(Document&&) noexcept;
  ~Document();
  Value root() const;

 private:
  struct Impl;
  explicit Document(std::unique_ptr<Impl> impl);
  std::unique_ptr<Impl> impl_;
};

namespace internal {

template <typename T>
concept Record = requires {
  JsonFields(Tag<T>{});
};

template <typename T>
struct IsVector : std::false_type {};
template <typename T, typename A>
struct IsVector<std::vector<T, A>> : std::true_type {};
template <typename T>
struct IsOptional : std::false_type {};
template <typename T>
struct IsOptional<std::optional<T>> : std::true_type {};

template <typename T>
inline constexpr bool kIsBytes = std::is_same_v<T, std::vector<uint8_t>>;

template <typename>
inline constexpr bool kAlwaysFalse = false;

template <typename T>
bool IsEmpty(const T& v) {
  if constexpr (std::is_same_v<T, std::string> || IsVector<T>::value) {
    return v.empty();
  } else if constexpr (std::is_same_v<T, bool>) {
    return !v;
  } else if constexpr (std::is_integral_v<T>) {
    return v == 0;
  } else if constexpr (IsOptional<T>::value) {
    return !v.has_value();
  } else {
    return false;
  }
}

template <typename T>
void Encode(Writer& w, const T& v) {
  if constexpr (std::is_same_v<T, std::string>) {
    w.String(v);
  } else if constexpr (std::is_same_v<T, bool>) {
    w.Bool(v);
  } else if constexpr (std::is_integral_v<T> && std::is_signed_v<T>) {
    w.Int(v);
  } else if constexpr (std::is_integral_v<T>) {
    w.Uint(v);
  } else if constexpr (std::is_same_v<T, WallTime>) {
    w.Time(v);
  } else if constexpr (kIsBytes<T>) {
    if (v.empty()) {
      w.Null();
    } else {
      w.Bytes(v);
    }
  } else if constexpr (IsVector<T>::value) {
    if (v.empty()) {
      w.Null();
      return;
    }
    w.BeginArray();
    for (const auto& e : v)
      Encode(w, e);
    w.EndArray();
  } else if constexpr (IsOptional<T>::value) {
    if (v) {
      Encode(w, *v);
    } else {
      w.Null();
    }
  } else if constexpr (Record<T>) {
    w.BeginObject();
    std::apply(
        [&](const auto&... f) {
          (
              [&] {
                if (f.rule == Rule::kOmitEmpty && IsEmpty(v.*(f.member))) return;
                w.Key(f.key);
                Encode(w, v.*(f.member));
              }(),
              ...);
        },
        JsonFields(Tag<T>{}));
    w.EndObject();
  } else {
    static_assert(kAlwaysFalse<T>, "type has no JSON form");
  }
}

// Where a value sits, for error texts ("host.pin", "recents[2].room"); built on the
// stack and formatted only when an error is reported.
struct Path {
  const Path* parent = nullptr;
  std::string_view key;
  size_t index = 0;
  bool is_index = false;
};
std::string FormatPath(const Path* p);
Error TypeError(const Value& v, std::string_view type, const Path* p);
Error ValueError(std::string_view what, const Path* p, const Error& cause);
Status DecodeBytes(const Value& v, std::vector<uint8_t>& out, const Path* p);
Status DecodeTime(const Value& v, WallTime& out, const Path* p);
// The index of the field matching `key`: exact first, else ASCII case-insensitive;
// -1 when none does.
int MatchField(std::span<const std::string_view> keys, std::string_view key);

template <typename T>
std::string_view TypeName() {
  if constexpr (std::is_same_v<T, std::string>)
    return "string";
  else if constexpr (std::is_same_v<T, bool>)
    return "bool";
  else if constexpr (std::is_integral_v<T>)
    return "integer";
  else if constexpr (IsVector<T>::value)
    return "list";
  else
    return "object";
}

template <typename T>
Status Decode(const Value& v, T& out, const Path* p) {
  if constexpr (IsVector<T>::value) {
    if (v.is_null()) {
      out.clear();
      return OkStatus();
    }
  } else if constexpr (IsOptional<T>::value) {
    if (v.is_null()) {
      out.reset();
      return OkStatus();
    }
  }
  if (v.is_null()) return OkStatus();  // null leaves other values as they were
  if constexpr (std::is_same_v<T, std::string>) {
    if (v.kind() != Value::Kind::kString) return TypeError(v, TypeName<T>(), p);
    out = v.as_string();
  } else if constexpr (std::is_same_v<T, bool>) {
    if (v.kind() != Value::Kind::kBool) return TypeError(v, TypeName<T>(), p);
    out = v.as_bool();
  } else if constexpr (std::is_integral_v<T>) {
    if (v.kind() != Value::Kind::kNumber) return TypeError(v, TypeName<T>(), p);
    if constexpr (std::is_signed_v<T>) {
      std::optional<int64_t> n = v.as_int64();
      if (!n || *n < std::numeric_limits<T>::min() || *n > std::numeric_limits<T>::max())
        return TypeError(v, TypeName<T>(), p);
      out = static_cast<T>(*n);
    } else {
      std::optional<uint64_t> n = v.as_uint64();
      if (!n || *n > std::numeric_limits<T>::max()) return TypeError(v, TypeName<T>(), p);
      out = static_cast<T>(*n);
    }
  } else if constexpr (std::is_same_v<T, WallTime>) {
    return DecodeTime(v, out, p);
  } else if constexpr (kIsBytes<T>) {
    return DecodeBytes(v, out, p);
  } else if constexpr (IsVector<T>::value) {
    if (v.kind() != Value::Kind::kArray) return TypeError(v, TypeName<T>(), p);
    out.clear();
    out.reserve(v.size());
    for (size_t i = 0; i < v.size(); i++) {
      const Path here{p, {}, i, true};
      out.emplace_back();
      if (Status s = Decode(v.at(i), out.back(), &here); !s) return s;
    }
  } else if constexpr (IsOptional<T>::value) {
    if (!out) out.emplace();
    return Decode(v, *out, p);
  } else if constexpr (Record<T>) {
    if (v.kind() != Value::Kind::kObject) return TypeError(v, TypeName<T>(), p);
    static constexpr auto kFields = JsonFields(Tag<T>{});
    constexpr size_t n = std::tuple_size_v<std::remove_const_t<decltype(kFields)>>;
    const auto keys = std::apply(
        [](const auto&... f) { return std::array<std::string_view, n>{f.key...}; }, kFields);
    return v.ForEachMember([&](std::string_view key, const Value& mv) -> Status {
      const int idx = MatchField(keys, key);
      if (idx < 0) return OkStatus();
      Status result = OkStatus();
      size_t i = 0;
      std::apply(
          [&](const auto&... f) {
            (
                [&] {
                  if (i++ != static_cast<size_t>(idx)) return;
                  const Path here{p, f.key};
                  result = Decode(mv, out.*(f.member), &here);
                }(),
                ...);
          },
          kFields);
      return result;
    });
  } else {
    static_assert(kAlwaysFalse<T>, "type has no JSON form");
  }
  return OkStatus();
}

}  // namespace internal

// `v` as compact JSON.
template <typename T>
std::string Marshal(const T& v) {
  Writer w;
  internal::Encode(w, v);
  return w.Take();
}

// `v` as indented JSON: each element on its own line beginning with `prefix` and one
// `indent` per level; no line break at the end.
template <typename T>
std::string MarshalIndent(const T& v, std::string_view prefix, std::string_view indent) {
  Writer w(prefix, indent);
  internal::Encode(w, v);
  return w.Take();
}

// Decodes `text` into `out`, which keeps what the text does not mention. Errors: the
// parse errors of `Document::Parse`, "json: cannot unmarshal <kind> into <path> of type
// <type>", "json: bytes in <path>: <base64 error>", "json: time in <path>: <error>".
template <typename T>
Status Unmarshal(std::string_view text, T& out) {
  Result<Document> doc = Document::Parse(text);
  if (!doc) return doc.error();
  return internal::Decode(doc->root(), out, nullptr);
}

}  // namespace plovik::json

#endif  // PLOVIK_BASE_JSON_JSON_H_
