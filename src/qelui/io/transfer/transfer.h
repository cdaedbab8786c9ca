// Data transfer: readable, closable byte streams, the offer command of a drag source,
// the source and target filters, and the transfer events (`DataEvent` also carries
// clipboard content).
#ifndef PLOVIK_QELUI_IO_TRANSFER_TRANSFER_H_
#define PLOVIK_QELUI_IO_TRANSFER_TRANSFER_H_

#include <cstdint>
#include <functional>
#include <memory>
#include <span>
#include <string>

#include "base/result.h"
#include "qelui/io/event/event.h"

namespace qelui::transfer {

// A stream of bytes that its owner closes when done.
class ReadCloser {
 public:
  virtual ~ReadCloser() = default;
  // Reads up to `buf.size()` bytes; 0 means the end of the data.
  virtual plovik::Result<size_t> Read(std::span<uint8_t> buf) = 0;
  virtual plovik::Status Close() = 0;
};

// A stream over `data`.
std::shared_ptr<ReadCloser> NewBytesReader(std::string data);

// Reads `r` to its end (it is not closed).
plovik::Result<std::string> ReadAll(ReadCloser& r);

// A drag source offers its data.
struct OfferCmd {
  event::Tag Tag{};
  std::string Type{};
  std::shared_ptr<ReadCloser> Data{};
  void ImplementsCommand() const {}
};

// The handler can be the source of transfers of MIME type `Type`.
struct SourceFilter {
  event::Tag Target{};
  std::string Type{};
  void ImplementsFilter() const {}
};

// The handler can be the target of transfers of MIME type `Type`.
struct TargetFilter {
  event::Tag Target{};
  std::string Type{};
  void ImplementsFilter() const {}
};

struct RequestEvent {
  std::string Type{};
  void ImplementsEvent() const {}
};

struct InitiateEvent {
  void ImplementsEvent() const {}
};

struct CancelEvent {
  void ImplementsEvent() const {}
};

// Data of MIME type `Type`; `Open` hands out its stream, which the caller then owns.
struct DataEvent {
  std::string Type{};
  std::function<std::shared_ptr<ReadCloser>()> Open;
  void ImplementsEvent() const {}
};

}  // namespace qelui::transfer

#endif  // PLOVIK_QELUI_IO_TRANSFER_TRANSFER_H_
