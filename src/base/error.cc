/*
 * Errors are singly linked immutable nodes: each constructor or wrapper allocates a new head whose
 * `cause` points at the previous head, so wrapping never alters an existing error. Queries walk
 * from the outermost node to the innermost.
 */
#include "base/error.h"

#include <cctype>
#include <cstring>

namespace plovik {

Error::Error(std::string message)
    : node_(std::make_shared<const Node>(Node{std::move(message), nullptr, 0, nullptr})) {}

Error::Error(const Sentinel& s)
    : node_(std::make_shared<const Node>(Node{s.text, &s, 0, nullptr})) {}

Error::Error(const Sentinel& s, std::string message)
    : node_(std::make_shared<const Node>(Node{std::move(message), &s, 0, nullptr})) {}

bool Error::Is(const Sentinel& s) const {
  for (const Node* n = node_.get(); n != nullptr; n = n->cause.get()) {
    if (n->sentinel == &s) return true;
  }
  return false;
}

// Finds the leaf of `e`'s chain first; a match is `e`'s head node itself, that leaf node, or any
// node sharing the leaf's sentinel. Plain errors with equal text but distinct nodes never match.
bool Error::Is(const Error& e) const {
  const Node* target = e.node_.get();
  while (target->cause)
    target = target->cause.get();
  for (const Node* n = node_.get(); n != nullptr; n = n->cause.get()) {
    if (n == target || n == e.node_.get()) return true;
    if (target->sentinel != nullptr && n->sentinel == target->sentinel) return true;
  }
  return false;
}

std::optional<Error> Error::Unwrap() const {
  if (!node_->cause) return std::nullopt;
  return Error(node_->cause);
}

int Error::errno_code() const {
  int code = 0;
  for (const Node* n = node_.get(); n != nullptr; n = n->cause.get()) {
    // Inner nodes overwrite outer ones, so the innermost nonzero code wins.
    if (n->errno_code != 0) code = n->errno_code;
  }
  return code;
}

Error Error::Wrap(std::string_view context) const {
  std::string msg;
  // The 2 is the length of the ": " separator.
  msg.reserve(context.size() + 2 + message().size());
  msg.append(context).append(": ").append(message());
  return Error(std::make_shared<const Node>(Node{std::move(msg), nullptr, 0, node_}));
}

Error Error::WrapAs(std::string message) const {
  return Error(std::make_shared<const Node>(Node{std::move(message), nullptr, 0, node_}));
}

Error Error::Mark(const Sentinel& s) const {
  // Copies the current message into the new node, so message() is unchanged while the chain gains
  // a sentinel.
  return Error(std::make_shared<const Node>(Node{message(), &s, 0, node_}));
}

Error Error::WithErrno(int code) const {
  return Error(std::make_shared<const Node>(Node{message(), nullptr, code, node_}));
}

Error ErrnoError(std::string_view context, int code) {
  char buf[256];
  // GNU strerror_r returns the text, which may or may not live in buf.
  std::string text = strerror_r(code, buf, sizeof buf);
  // Lower-cases the system text, e.g. "No such file or directory" becomes "no such file or
  // directory".
  for (char& c : text)
    c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
  std::string msg;
  if (!context.empty()) msg.append(context).append(": ");
  msg += text;
  // The errno code sits in a node above the plain message node, where errno_code finds it.
  return Error(std::move(msg)).WithErrno(code);
}

}  // namespace plovik
