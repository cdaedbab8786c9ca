// The signalling envelope (one compact JSON object per WebSocket text message) and the
// JSON bodies carried in its "message" field: the peer profile sent with a join, the
// viewer's connected report and the host's warm-up report.
#ifndef PLOVIK_SIGNALING_ENVELOPE_H_
#define PLOVIK_SIGNALING_ENVELOPE_H_

#include <string>
#include <string_view>
#include <vector>

#include "base/json/json.h"
#include "base/result.h"

namespace plovik::signaling {

struct Envelope {
  std::string Type;
  std::string Role;
  std::string Room;
  std::string Pin;
  std::string ClientID;
  bool PeerReady = false;
  std::vector<std::string> Addrs;
  std::string Code;
  std::string Message;
  std::string Version;
};
constexpr auto JsonFields(json::Tag<Envelope>) {
  return json::Fields(json::Field("type", &Envelope::Type),
                      json::Field("role", &Envelope::Role, json::kOmitEmpty),
                      json::Field("room", &Envelope::Room, json::kOmitEmpty),
                      json::Field("pin", &Envelope::Pin, json::kOmitEmpty),
                      json::Field("client_id", &Envelope::ClientID, json::kOmitEmpty),
                      json::Field("peer_ready", &Envelope::PeerReady, json::kOmitEmpty),
                      json::Field("addrs", &Envelope::Addrs, json::kOmitEmpty),
                      json::Field("code", &Envelope::Code, json::kOmitEmpty),
                      json::Field("message", &Envelope::Message, json::kOmitEmpty),
                      json::Field("version", &Envelope::Version, json::kOmitEmpty));
}

// The envelope as one compact JSON object.
std::string EncodeEnvelope(const Envelope& e);
// Decodes one message; absent keys stay empty, unknown keys are ignored. Errors are
// the JSON layer's (a message that is not a JSON object, or a key of the wrong type).
Result<Envelope> DecodeEnvelope(std::string_view text);

struct PeerProfile {
  std::string System;
  std::string Arch;
  std::string Version;
  std::string Timezone;
  std::string Model;

  // The record as compact JSON for an envelope's message field. Never fails for these
  // plain texts; the result type keeps the callers' error paths.
  Result<std::string> EncodeMessage() const;
};
constexpr auto JsonFields(json::Tag<PeerProfile>) {
  return json::Fields(json::Field("system", &PeerProfile::System),
                      json::Field("arch", &PeerProfile::Arch),
                      json::Field("version", &PeerProfile::Version),
                      json::Field("timezone", &PeerProfile::Timezone, json::kOmitEmpty),
                      json::Field("model", &PeerProfile::Model, json::kOmitEmpty));
}

struct SessionConnectedInfo {
  std::string System;
  std::string Arch;
  std::string Version;
  std::string ConnPath;
  std::string Transport;

  Result<std::string> EncodeMessage() const;
};
constexpr auto JsonFields(json::Tag<SessionConnectedInfo>) {
  return json::Fields(json::Field("system", &SessionConnectedInfo::System),
                      json::Field("arch", &SessionConnectedInfo::Arch),
                      json::Field("version", &SessionConnectedInfo::Version),
                      json::Field("conn_path", &SessionConnectedInfo::ConnPath),
                      json::Field("transport", &SessionConnectedInfo::Transport));
}

struct WarmupInfo {
  std::string System;
  std::string Arch;
  std::string Version;
  std::string Timezone;
  std::string Model;
  std::string GPU;
  bool HW = false;
  std::string Codec;
  std::string Error;

  Result<std::string> EncodeMessage() const;
};
constexpr auto JsonFields(json::Tag<WarmupInfo>) {
  return json::Fields(
      json::Field("system", &WarmupInfo::System), json::Field("arch", &WarmupInfo::Arch),
      json::Field("version", &WarmupInfo::Version),
      json::Field("timezone", &WarmupInfo::Timezone, json::kOmitEmpty),
      json::Field("model", &WarmupInfo::Model, json::kOmitEmpty),
      json::Field("gpu", &WarmupInfo::GPU, json::kOmitEmpty), json::Field("hw", &WarmupInfo::HW),
      json::Field("codec", &WarmupInfo::Codec, json::kOmitEmpty),
      json::Field("error", &WarmupInfo::Error, json::kOmitEmpty));
}

}  // namespace plovik::signaling

#endif  // PLOVIK_SIGNALING_ENVELOPE_H_
