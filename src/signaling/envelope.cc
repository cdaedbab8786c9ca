/*
 * Thin wrappers over the json library: the field tables marshal envelopes and the three message
 * bodies, and decoding returns the JSON layer's error unchanged.
 */
#include "signaling/envelope.h"

namespace plovik::signaling {

std::string EncodeEnvelope(const Envelope& e) {
  return json::Marshal(e);
}

Result<Envelope> DecodeEnvelope(std::string_view text) {
  Envelope e;
  if (Status s = json::Unmarshal(text, e); !s) return s.error();
  return e;
}

Result<std::string> PeerProfile::EncodeMessage() const {
  return json::Marshal(*this);
}

Result<std::string> SessionConnectedInfo::EncodeMessage() const {
  return json::Marshal(*this);
}

Result<std::string> WarmupInfo::EncodeMessage() const {
  return json::Marshal(*this);
}

}  // namespace plovik::signaling
