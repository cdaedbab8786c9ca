/*
 * Writes the Input op (type byte 213) into the op list. The op carries a single data byte and
 * stores the tag as a reference.
 */
#include "qelui/io/event/event.h"

#include "base/check.h"
#include "qelui/internal/ops/ops.h"

namespace qelui::event {

void Op(op::Ops& o, Tag tag) {
  PLOVIK_CHECK(!tag.empty(), "Tag must be non-nil");
  ops::Write1(o.Internal, 1, ops::Ref::Value(tag))[0] = static_cast<uint8_t>(ops::OpType::kInput);
}

}  // namespace qelui::event
