// Clipboard commands: write data to the system clipboard, or ask for its content,
// which arrives as a `transfer::DataEvent`.
#ifndef PLOVIK_QELUI_IO_CLIPBOARD_CLIPBOARD_H_
#define PLOVIK_QELUI_IO_CLIPBOARD_CLIPBOARD_H_

#include <memory>
#include <string>

#include "qelui/io/event/event.h"
#include "qelui/io/transfer/transfer.h"

namespace qelui::clipboard {

// Puts `Data` (read and closed by the router) on the clipboard as MIME type `Type`;
// `Sensitive` marks secret content for clipboard managers. `Data` must not be null.
struct WriteCmd {
  std::string Type{};
  std::shared_ptr<transfer::ReadCloser> Data{};
  bool Sensitive = false;
  void ImplementsCommand() const {}
};

// Asks for the clipboard content; it comes to `Tag` as a `transfer::DataEvent`.
struct ReadCmd {
  event::Tag Tag{};
  void ImplementsCommand() const {}
};

}  // namespace qelui::clipboard

#endif  // PLOVIK_QELUI_IO_CLIPBOARD_CLIPBOARD_H_
