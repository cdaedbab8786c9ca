// QUIC connections and streams over ngtcp2, with the libp2p TLS check in GnuTLS.
#include <gnutls/crypto.h>
#include <ngtcp2/ngtcp2_crypto_gnutls.h>

#include "p2p/quic/internal.h"
#include "p2p/tls/certificate.h"

namespace plovik::p2p::quic {
namespace {

// Length of every connection ID this side picks through RandomCid. ReadSocket in engine.cc decodes
// short-header packets with a fixed DCID length of 18, because such packets carry no length field,
// so the two values must agree.
constexpr std::size_t kCidLength = 18;
// This caps one send-queue entry at 256 << 10 = 262144 bytes, so Write splits a large buffer into
// several Bytes chunks.
constexpr std::size_t kMaxChunk = 256 << 10;
// Upper bound on datagrams emitted by one Write pass. Write divides the send quantum by the packet
// size and clamps the result into 1..64.
constexpr std::size_t kMaxPacketsPerWrite = 64;
// Allows TLS 1.3 only, as QUIC requires, with the listed AEAD ciphers and key-exchange groups. The
// leading flag turns off TLS 1.3 middlebox compatibility mode, which QUIC does not use.
constexpr const char* kPriority =
    "%DISABLE_TLS13_COMPAT_MODE:NORMAL:-VERS-ALL:+VERS-TLS1.3:-CIPHER-ALL:+AES-128-GCM:+AES-256-"
    "GCM:"
    "+CHACHA20-POLY1305:+AES-128-CCM:-GROUP-ALL:+GROUP-X25519:+GROUP-SECP256R1:+GROUP-SECP384R1";

// Process-wide counter that gives each QConn a distinct id_. fetch_add keeps ids distinct even
// when connections are built on different threads.
std::atomic<uint64_t> g_next_conn_id{1};

// ngtcp2 hands back the user_data given at connection creation, and InitClient and InitServer set
// that to the QConn.
QConn* Self(void* user_data) {
  return static_cast<QConn*>(user_data);
}

// The raw pointer set with ngtcp2_conn_set_stream_user_data, while QConn::streams holds the owning
// shared_ptr. It is null for streams that never got a QStream, such as the unidirectional ones
// StreamOpen rejects.
QStream* StreamOf(void* stream_user_data) {
  return static_cast<QStream*>(stream_user_data);
}

// ngtcp2's crypto helpers reach the ngtcp2_conn through the conn_ref that SetUpTls stores as the
// GnuTLS session pointer.
ngtcp2_conn* GetConn(ngtcp2_crypto_conn_ref* ref) {
  return static_cast<QConn*>(ref->user_data)->conn;
}

// Installed as the GnuTLS certificate verify function. A nonzero result from VerifyPeer makes
// GnuTLS fail the handshake.
int VerifyCallback(gnutls_session_t session) {
  auto* ref = static_cast<ngtcp2_crypto_conn_ref*>(gnutls_session_get_ptr(session));
  return static_cast<QConn*>(ref->user_data)->VerifyPeer();
}

// Serves ngtcp2's requests for random bytes from the GnuTLS RNG; the context argument is unused.
void Rand(uint8_t* dest, size_t len, const ngtcp2_rand_ctx*) {
  gnutls_rnd(GNUTLS_RND_RANDOM, dest, len);
}

// Issues an extra connection ID on ngtcp2's request: random bytes of the requested length, plus a
// stateless reset token derived from the engine-wide secret and the CID. Registering the key lets
// ReadSocket route packets addressed to it. Keeping it in cids lets Terminate unregister it.
int GetNewConnectionId(ngtcp2_conn*, ngtcp2_cid* cid, uint8_t* token, size_t cidlen,
                       void* user_data) {
  QConn* c = Self(user_data);
  gnutls_rnd(GNUTLS_RND_RANDOM, cid->data, cidlen);
  cid->datalen = cidlen;
  const auto& secret = c->engine()->reset_secret;
  if (ngtcp2_crypto_generate_stateless_reset_token(token, secret.data(), secret.size(), cid) != 0) {
    return NGTCP2_ERR_CALLBACK_FAILURE;
  }
  std::string key = CidKey(cid->data, cid->datalen);
  c->engine()->Register(key, c);
  c->cids.push_back(std::move(key));
  return 0;
}

// Counterpart of GetNewConnectionId, called when ngtcp2 retires a CID. The key leaves both the
// routing table and this connection's list; std::erase removes every equal entry.
int RemoveConnectionId(ngtcp2_conn*, const ngtcp2_cid* cid, void* user_data) {
  QConn* c = Self(user_data);
  const std::string key = CidKey(cid->data, cid->datalen);
  c->engine()->Unregister(key);
  std::erase(c->cids, key);
  return 0;
}

// Runs inside packet processing on the engine thread, which holds the engine mutex. It marks the
// connection ready and wakes DoDial waiting on cv. The sink call is queued on upcalls rather than
// made here, because Run executes upcalls only after releasing the mutex. The captured shared_ptr
// keeps the QConn alive until then.
int HandshakeCompleted(ngtcp2_conn*, void* user_data) {
  QConn* c = Self(user_data);
  // GnuTLS runs the verify function on both sides; this guards against a path where it
  // did not, so no connection is ever reported without a checked peer.
  if (!c->verified && c->VerifyPeer() != 0) return NGTCP2_ERR_CALLBACK_FAILURE;
  c->state = ConnState::kReady;
  c->cv.notify_all();
  Engine* e = c->engine();
  if (e->sink) {
    std::shared_ptr<QConn> self = c->shared_from_this();
    TransportSink* sink = e->sink;
    e->upcalls.push_back([sink, self] { sink->OnConnection(self); });
  }
  return 0;
}

// Handles a stream the peer opened. Unidirectional streams are shut down at once and get no
// QStream, so their data reaches RecvStreamData with null stream data. Bidirectional streams get a
// QStream held in streams, and the sink learns of each through a queued upcall.
int StreamOpen(ngtcp2_conn* conn, int64_t stream_id, void* user_data) {
  QConn* c = Self(user_data);
  if (!ngtcp2_is_bidi_stream(stream_id)) {
    ngtcp2_conn_shutdown_stream(conn, stream_id, 0);
    return 0;
  }
  auto s = std::make_shared<QStream>(c->shared_from_this(), stream_id);
  ngtcp2_conn_set_stream_user_data(conn, stream_id, s.get());
  c->streams[stream_id] = s;
  Engine* e = c->engine();
  if (e->sink) {
    std::shared_ptr<QConn> self = c->shared_from_this();
    TransportSink* sink = e->sink;
    e->upcalls.push_back([sink, self, s] { sink->OnStream(self, s); });
  }
  return 0;
}

// With no QStream the bytes are discarded, but their flow-control credit is still returned at both
// stream and connection level so the peer does not stall. Otherwise OnData buffers them, and
// credit comes back only as Read consumes them.
int RecvStreamData(ngtcp2_conn* conn, uint32_t flags, int64_t stream_id, uint64_t,
                   const uint8_t* data, size_t len, void*, void* stream_user_data) {
  QStream* s = StreamOf(stream_user_data);
  if (!s) {
    ngtcp2_conn_extend_max_stream_offset(conn, stream_id, len);
    ngtcp2_conn_extend_max_offset(conn, len);
    return 0;
  }
  s->OnData({data, len}, (flags & NGTCP2_STREAM_DATA_FLAG_FIN) != 0);
  return 0;
}

// ngtcp2 reports the acknowledged range [offset, offset+len). For example, offset 100 and len 50
// pass 150, so every queue entry ending at or before byte 150 is freed.
int AckedStreamData(ngtcp2_conn*, int64_t, uint64_t offset, uint64_t len, void*,
                    void* stream_user_data) {
  if (QStream* s = StreamOf(stream_user_data)) s->OnAcked(offset + len);
  return 0;
}

// When a peer-opened bidirectional stream fully closes, the peer gets one more stream credit, so
// its concurrent limit stays at max_streams. The QStream records that ngtcp2 has forgotten the
// stream, and the connection drops its owning reference; user code may still hold the stream.
int StreamClose(ngtcp2_conn* conn, uint32_t, int64_t stream_id, uint64_t, void* user_data,
                void* stream_user_data) {
  QConn* c = Self(user_data);
  if (!ngtcp2_conn_is_local_stream(conn, stream_id) && ngtcp2_is_bidi_stream(stream_id)) {
    ngtcp2_conn_extend_max_streams_bidi(conn, 1);
  }
  if (QStream* s = StreamOf(stream_user_data)) s->OnClosed();
  c->streams.erase(stream_id);
  return 0;
}

// On the peer's RESET_STREAM, unread buffered data is discarded with its credit returned, and
// readers then get kStreamReset.
int StreamReset(ngtcp2_conn*, int64_t, uint64_t, uint64_t, void*, void* stream_user_data) {
  if (QStream* s = StreamOf(stream_user_data)) s->OnPeerReset();
  return 0;
}

// The peer granted more stream-level credit, so the blocked flag is cleared for the next Write
// pass.
int ExtendMaxStreamData(ngtcp2_conn*, int64_t, uint64_t, void*, void* stream_user_data) {
  if (QStream* s = StreamOf(stream_user_data)) s->blocked = false;
  return 0;
}

// The peer raised our bidirectional stream limit. This wakes OpenStream callers waiting on cv for
// streams_bidi_left > 0.
int ExtendMaxLocalStreams(ngtcp2_conn*, uint64_t, void* user_data) {
  Self(user_data)->cv.notify_all();
  return 0;
}

// The crypto callbacks come straight from ngtcp2_crypto. Only the role-specific ones differ: a
// server receives the client Initial, while a client produces it and may receive a Retry.
// Callbacks builds one table per role, once.
ngtcp2_callbacks MakeCallbacks(bool server) {
  ngtcp2_callbacks cb{};
  if (server) {
    cb.recv_client_initial = ngtcp2_crypto_recv_client_initial_cb;
  } else {
    cb.client_initial = ngtcp2_crypto_client_initial_cb;
    cb.recv_retry = ngtcp2_crypto_recv_retry_cb;
  }
  cb.recv_crypto_data = ngtcp2_crypto_recv_crypto_data_cb;
  cb.encrypt = ngtcp2_crypto_encrypt_cb;
  cb.decrypt = ngtcp2_crypto_decrypt_cb;
  cb.hp_mask = ngtcp2_crypto_hp_mask_cb;
  cb.update_key = ngtcp2_crypto_update_key_cb;
  cb.delete_crypto_aead_ctx = ngtcp2_crypto_delete_crypto_aead_ctx_cb;
  cb.delete_crypto_cipher_ctx = ngtcp2_crypto_delete_crypto_cipher_ctx_cb;
  cb.get_path_challenge_data = ngtcp2_crypto_get_path_challenge_data_cb;
  cb.version_negotiation = ngtcp2_crypto_version_negotiation_cb;
  cb.rand = Rand;
  cb.get_new_connection_id = GetNewConnectionId;
  cb.remove_connection_id = RemoveConnectionId;
  cb.handshake_completed = HandshakeCompleted;
  cb.stream_open = StreamOpen;
  cb.recv_stream_data = RecvStreamData;
  cb.acked_stream_data_offset = AckedStreamData;
  cb.stream_close = StreamClose;
  cb.stream_reset = StreamReset;
  cb.extend_max_stream_data = ExtendMaxStreamData;
  cb.extend_max_local_streams_bidi = ExtendMaxLocalStreams;
  return cb;
}

// Maps Options onto ngtcp2 settings and the transport parameters sent to the peer. Each duration's
// count() is taken as milliseconds, so an idle_timeout count of 30000 becomes 30000 *
// NGTCP2_MILLISECONDS. Receive windows start at stream_window and connection_window, and
// auto-tuning may grow them up to the max_* values. Unidirectional streams get no stream count and
// no data credit.
void FillSettings(ngtcp2_settings& s, ngtcp2_transport_params& p, const Options& o,
                  ngtcp2_tstamp now) {
  ngtcp2_settings_default(&s);
  s.initial_ts = now;
  s.cc_algo = NGTCP2_CC_ALGO_CUBIC;
  s.max_window = o.max_connection_window;
  s.max_stream_window = o.max_stream_window;
  s.handshake_timeout =
      static_cast<ngtcp2_duration>(o.handshake_timeout.count()) * NGTCP2_MILLISECONDS;
  ngtcp2_transport_params_default(&p);
  p.initial_max_stream_data_bidi_local = o.stream_window;
  p.initial_max_stream_data_bidi_remote = o.stream_window;
  p.initial_max_stream_data_uni = 0;
  p.initial_max_data = o.connection_window;
  p.initial_max_streams_bidi = o.max_streams;
  p.initial_max_streams_uni = 0;
  p.max_idle_timeout = static_cast<ngtcp2_duration>(o.idle_timeout.count()) * NGTCP2_MILLISECONDS;
  // Tells the peer to keep at most 8 of its connection IDs active with us.
  p.active_connection_id_limit = 8;
}

// Needs c.conn to exist already, because the session is attached to it at the end. The server
// sends no session tickets, and the end-of-early-data message is disabled as QUIC requires. The
// server demands a client certificate, both sides insist on the libp2p ALPN, and VerifyCallback
// performs the peer check. On an error return, whatever was created stays in c.tls for ~QConn to
// free.
Status SetUpTls(QConn& c, bool server) {
  const unsigned flags = (server ? GNUTLS_SERVER | GNUTLS_NO_AUTO_SEND_TICKET : GNUTLS_CLIENT) |
                         GNUTLS_NO_END_OF_EARLY_DATA;
  if (int rv = gnutls_init(&c.tls, flags); rv != 0)
    return Errorf("gnutls_init: {}", gnutls_strerror(rv));
  if (int rv = gnutls_priority_set_direct(c.tls, kPriority, nullptr); rv != 0) {
    return Errorf("gnutls_priority_set_direct: {}", gnutls_strerror(rv));
  }
  const int rv = server ? ngtcp2_crypto_gnutls_configure_server_session(c.tls)
                        : ngtcp2_crypto_gnutls_configure_client_session(c.tls);
  if (rv != 0) return Errorf("ngtcp2 gnutls session set-up failed");
  gnutls_credentials_set(c.tls, GNUTLS_CRD_CERTIFICATE, c.engine()->cred);
  if (server) gnutls_certificate_server_set_request(c.tls, GNUTLS_CERT_REQUIRE);
  gnutls_datum_t alpn{reinterpret_cast<unsigned char*>(const_cast<char*>(tls::kAlpn.data())),
                      static_cast<unsigned>(tls::kAlpn.size())};
  gnutls_alpn_set_protocols(c.tls, &alpn, 1, GNUTLS_ALPN_MANDATORY);
  gnutls_session_set_verify_function(c.tls, VerifyCallback);
  // These links let both ngtcp2's GnuTLS glue and VerifyCallback find the QConn from the session.
  // c.ref is a member of the QConn, so its address lasts as long as the connection does.
  c.ref.get_conn = GetConn;
  c.ref.user_data = &c;
  gnutls_session_set_ptr(c.tls, &c.ref);
  ngtcp2_conn_set_tls_native_handle(c.conn, c.tls);
  return OkStatus();
}

}  // namespace

// ngtcp2 keeps pointers to these tables, so they must outlive every connection, which
// function-local statics do. C++ initialises each of them once, even when the first calls happen
// concurrently.
const ngtcp2_callbacks& Callbacks(bool server) {
  static const ngtcp2_callbacks client = MakeCallbacks(false);
  static const ngtcp2_callbacks srv = MakeCallbacks(true);
  return server ? srv : client;
}

// ---------------------------------------------------------------------------------------
// QConn

QConn::QConn(std::shared_ptr<Engine> engine, Direction dir, Socket* s, const SockAddr& remote)
    : sock(s),
      engine_(std::move(engine)),
      dir_(dir),
      remote_(remote),
      remote_ma_(ToMultiaddr(remote)),
      id_(g_next_conn_id.fetch_add(1)) {
  // ngtcp2_path_storage_init copies both addresses into ps_, so ps_.path stays usable for the
  // connection's whole life.
  ngtcp2_path_storage_init(&ps_, sock->local.get(), sock->local.len, remote_.get(), remote_.len,
                           nullptr);
}

// The ngtcp2_conn is deleted before the GnuTLS session it holds as its native handle.
QConn::~QConn() {
  if (conn) ngtcp2_conn_del(conn);
  if (tls) gnutls_deinit(tls);
}

const PeerId& QConn::local_peer() const {
  return engine_->self;
}

Multiaddr QConn::local_addr() const {
  return ToMultiaddr(sock->local);
}

namespace {

ngtcp2_cid RandomCid() {
  ngtcp2_cid cid;
  cid.datalen = kCidLength;
  gnutls_rnd(GNUTLS_RND_RANDOM, cid.data, cid.datalen);
  return cid;
}

}  // namespace

// Routes packets carrying this CID to the connection, and records the key so Terminate can
// unregister it.
void QConn::Adopt(const ngtcp2_cid& cid) {
  cids.push_back(CidKey(cid.data, cid.datalen));
  engine_->Register(cids.back(), this);
}

// expected_peer is stored before any handshake packet can arrive, because VerifyPeer compares the
// certificate's peer id against it. dcid is the random initial destination CID chosen by the
// dialer.
Status QConn::InitClient(const ngtcp2_cid& dcid, std::optional<PeerId> expected) {
  expected_peer = std::move(expected);
  const ngtcp2_cid scid = RandomCid();
  ngtcp2_settings settings;
  ngtcp2_transport_params params;
  FillSettings(settings, params, engine_->options, engine_->Now());
  if (int rv = ngtcp2_conn_client_new(&conn, &dcid, &scid, &ps_.path, NGTCP2_PROTO_VER_V1,
                                      &Callbacks(false), &settings, &params, nullptr, this);
      rv != 0) {
    return Errorf("ngtcp2_conn_client_new: {}", ngtcp2_strerror(rv));
  }
  return FinishInit(scid, false);
}

// Builds the server side from the client's first Initial header. The client's scid becomes our
// destination CID, and original_dcid echoes the DCID the client chose, which the client checks in
// our transport parameters.
Status QConn::InitServer(const ngtcp2_pkt_hd& hd) {
  const ngtcp2_cid scid = RandomCid();
  ngtcp2_settings settings;
  ngtcp2_transport_params params;
  FillSettings(settings, params, engine_->options, engine_->Now());
  params.original_dcid = hd.dcid;
  if (int rv = ngtcp2_conn_server_new(&conn, &hd.scid, &scid, &ps_.path, hd.version,
                                      &Callbacks(true), &settings, &params, nullptr, this);
      rv != 0) {
    return Errorf("ngtcp2_conn_server_new: {}", ngtcp2_strerror(rv));
  }
  // Packets that still carry the client's chosen DCID must find us too.
  Adopt(hd.dcid);
  return FinishInit(scid, true);
}

// Shared tail of both setups: keep-alive pings after options.keep_alive, registration of our
// source CID for routing, and then the TLS session.
Status QConn::FinishInit(const ngtcp2_cid& scid, bool server) {
  ngtcp2_conn_set_keep_alive_timeout(
      conn,
      static_cast<ngtcp2_duration>(engine_->options.keep_alive.count()) * NGTCP2_MILLISECONDS);
  Adopt(scid);
  return SetUpTls(*this, server);
}

// Returns 0 or -1, as GnuTLS expects. The peer must present exactly one certificate, which is
// validated against the current time. When a specific peer was dialled, the derived id must match
// it. Each failure reason goes into failure, so Fatal and DoDial can report it instead of a
// generic TLS error. Success records the remote identity and sets verified, which
// HandshakeCompleted checks.
int QConn::VerifyPeer() {
  unsigned n = 0;
  const gnutls_datum_t* certs = gnutls_certificate_get_peers(tls, &n);
  if (certs == nullptr || n != 1) {
    failure = Errorf("tls: peer sent {} certificates, want exactly 1", n);
    return -1;
  }
  Result<tls::VerifiedPeer> v =
      tls::VerifyPeerCertificate({certs[0].data, certs[0].size}, std::chrono::system_clock::now());
  if (!v) {
    failure = v.error();
    return -1;
  }
  if (expected_peer && v->id != *expected_peer) {
    failure = Errorf("peer id mismatch: expected {}, got {}", expected_peer->ToString(),
                     v->id.ToString());
    return -1;
  }
  SetRemote(v->id, v->key);
  verified = true;
  return 0;
}

void QConn::SetRemote(PeerId id, PublicKey key) {
  remote_peer_ = std::move(id);
  remote_key_ = std::move(key);
}

// Next timer deadline in ngtcp2 nanoseconds. UINT64_MAX means there is none, and Run then polls
// with no timeout.
ngtcp2_tstamp QConn::Expiry() const {
  return conn && !closed() ? ngtcp2_conn_get_expiry(conn) : UINT64_MAX;
}

void QConn::SendPacket(const ngtcp2_path& path, std::span<const uint8_t> pkt) {
  // A full socket buffer drops the datagram; QUIC loss recovery resends it.
  (void)sendto(sock->fd.get(), pkt.data(), pkt.size(), MSG_DONTWAIT, path.remote.addr,
               path.remote.addrlen);
}

// Classifies an ngtcp2 error. In the draining or closing state the close is already settled, so
// any failure saved by OnPacket is kept. Dropped, idle and handshake-timeout cases end silently.
// Any other error sends one CONNECTION_CLOSE, carrying the TLS alert for NGTCP2_ERR_CRYPTO and a
// mapped library error otherwise. Terminate then gets send_close=false, since the close was
// written here.
void QConn::Fatal(int rv, std::string_view what) {
  if (rv == NGTCP2_ERR_DRAINING || rv == NGTCP2_ERR_CLOSING) {
    Terminate(failure.value_or(Error(kConnClosed, "connection closed by peer")), false);
    return;
  }
  if (rv == NGTCP2_ERR_DROP_CONN || rv == NGTCP2_ERR_IDLE_CLOSE) {
    Terminate(
        Error(kConnClosed, rv == NGTCP2_ERR_IDLE_CLOSE ? "idle timeout" : "connection dropped"),
        false);
    return;
  }
  if (rv == NGTCP2_ERR_HANDSHAKE_TIMEOUT) {
    Terminate(Error(kDeadlineExceeded, "handshake timed out"), false);
    return;
  }
  // A failure recorded by VerifyPeer outranks the raw ngtcp2 message, so a rejected peer
  // certificate surfaces as its real cause.
  Error why = failure ? Errorf("tls handshake: {}", failure->message())
                      : Errorf("{}: {}", what, ngtcp2_strerror(rv));
  ngtcp2_connection_close_error ccerr;
  ngtcp2_connection_close_error_default(&ccerr);
  if (rv == NGTCP2_ERR_CRYPTO) {
    ngtcp2_connection_close_error_set_transport_error_tls_alert(
        &ccerr, ngtcp2_conn_get_tls_alert(conn), nullptr, 0);
  } else {
    ngtcp2_connection_close_error_set_transport_error_liberr(&ccerr, rv, nullptr, 0);
  }
  uint8_t buf[1500];
  ngtcp2_path_storage ps;
  ngtcp2_path_storage_zero(&ps);
  ngtcp2_pkt_info pi;
  const ngtcp2_ssize n = ngtcp2_conn_write_connection_close(conn, &ps.path, &pi, buf, sizeof buf,
                                                            &ccerr, engine_->Now());
  if (n > 0) SendPacket(ps.path, {buf, static_cast<std::size_t>(n)});
  Terminate(why, false);
}

// Packets arrive here already routed by DCID, and are ignored once the connection is closed. On
// draining, the peer's close code and reason go into failure before Fatal runs, unless an earlier
// failure such as a verification error already exists.
void QConn::OnPacket(const ngtcp2_path& path, std::span<const uint8_t> pkt) {
  if (closed()) return;
  ngtcp2_pkt_info pi{};
  const int rv = ngtcp2_conn_read_pkt(conn, &path, &pi, pkt.data(), pkt.size(), engine_->Now());
  if (rv != 0) {
    if (rv == NGTCP2_ERR_DRAINING) {
      ngtcp2_connection_close_error ccerr;
      ngtcp2_conn_get_connection_close_error(conn, &ccerr);
      std::string reason(reinterpret_cast<const char*>(ccerr.reason), ccerr.reasonlen);
      if (!failure) {
        failure = Errorf("connection closed by peer (code {:#x}{}{})", ccerr.error_code,
                         reason.empty() ? "" : ": ", reason);
      }
    }
    Fatal(rv, "ngtcp2_conn_read_pkt");
  }
}

// Run calls this once Expiry has passed. ngtcp2 runs its retransmission, keep-alive and idle
// timers, and reports idle close or handshake timeout as errors that Fatal sorts out.
void QConn::OnExpiry() {
  const int rv = ngtcp2_conn_handle_expiry(conn, engine_->Now());
  if (rv != 0) Fatal(rv, "ngtcp2_conn_handle_expiry");
}

// Feeds stream data to ngtcp2 one stream at a time in `ready` order, moving past streams whose
// WantsWrite is false. With a quantum of 12000 and max_size of 1200, at most 10 packets go out; a
// quantum below max_size still allows 1. FLAG_MORE lets ngtcp2 pack frames from several streams
// into one packet, which it signals with NGTCP2_ERR_WRITE_MORE. With no stream left, the call
// still emits ACKs and control frames.
void QConn::Write() {
  if (closed() || !conn) return;
  uint8_t buf[1500];
  const std::size_t max_size =
      std::min<std::size_t>(sizeof buf, ngtcp2_conn_get_path_max_tx_udp_payload_size(conn));
  const std::size_t quantum = ngtcp2_conn_get_send_quantum(conn);
  const std::size_t max_packets =
      std::clamp<std::size_t>(quantum / max_size, 1, kMaxPacketsPerWrite);
  std::vector<QStream*> ready;
  for (auto& [id, s] : streams) {
    // Blocked flags are reset each pass so every stream with data gets a fresh try; ngtcp2 reports
    // again if one is still blocked.
    s->blocked = false;
    if (s->WantsWrite()) ready.push_back(s.get());
  }
  std::size_t next = 0;
  std::size_t packets = 0;
  int stalls = 0;  // calls in a row that took no data from the current stream
  const ngtcp2_tstamp ts = engine_->Now();
  ngtcp2_pkt_info pi;
  for (;;) {
    while (next < ready.size() && !ready[next]->WantsWrite())
      ++next;
    QStream* s = next < ready.size() ? ready[next] : nullptr;
    ngtcp2_vec vec[16];
    std::size_t nvec = 0;
    uint32_t flags = NGTCP2_WRITE_STREAM_FLAG_MORE;
    int64_t sid = -1;
    if (s) {
      bool all = false;
      // UnsentVecs fills up to 16 slices starting at `sent`. `all` says whether they reach
      // queued_end, and FIN may ride along only then.
      nvec = s->UnsentVecs(vec, 16, all);
      if (all && s->fin_requested) flags |= NGTCP2_WRITE_STREAM_FLAG_FIN;
      sid = s->id();
    }
    // ndatalen stays -1 when no stream data went into the packet.
    ngtcp2_ssize ndatalen = -1;
    const uint64_t before = s ? s->sent : 0;
    const ngtcp2_ssize n = ngtcp2_conn_writev_stream(conn, &ps_.path, &pi, buf, max_size, &ndatalen,
                                                     flags, sid, vec, nvec, ts);
    if (s && ndatalen >= 0) {
      // A callback inside the call (stop-sending) may already have moved `sent` to the end.
      s->sent =
          std::min(s->queued_end, std::max(s->sent, before + static_cast<uint64_t>(ndatalen)));
      // FIN counts as sent only when this call consumed every queued byte, matching the condition
      // under which the flag was set.
      if ((flags & NGTCP2_WRITE_STREAM_FLAG_FIN) && s->sent == s->queued_end) s->fin_sent = true;
    }
    // ngtcp2 may take nothing from a stream without calling it blocked (connection-level
    // flow control, a stream it already finished); leave it for the next round.
    if (s && s->WantsWrite() && ndatalen <= 0) {
      // After two fruitless calls in a row the stream is marked blocked. The counter restarts for
      // whichever stream comes next.
      if (++stalls >= 2) {
        s->blocked = true;
        stalls = 0;
      }
    } else {
      stalls = 0;
    }
    // A negative n means no packet was produced. Blocked, shut-down or vanished streams are
    // per-stream conditions, so the loop continues. WRITE_MORE means ngtcp2 kept the frame and
    // wants more data for the same packet. Any other error ends the connection.
    if (n < 0) {
      if (n == NGTCP2_ERR_STREAM_DATA_BLOCKED) {
        if (s) s->blocked = true;
        continue;
      }
      if (n == NGTCP2_ERR_STREAM_SHUT_WR || n == NGTCP2_ERR_STREAM_NOT_FOUND) {
        // The peer sent STOP_SENDING (ngtcp2 answered with RESET_STREAM): writes now fail.
        if (s) s->OnPeerStopSending();
        continue;
      }
      if (n == NGTCP2_ERR_WRITE_MORE) continue;
      Fatal(static_cast<int>(n), "ngtcp2_conn_writev_stream");
      return;
    }
    // Zero means ngtcp2 has nothing it may send right now.
    if (n == 0) break;
    SendPacket(ps_.path, {buf, static_cast<std::size_t>(n)});
    if (++packets >= max_packets) break;
  }
  // Records the send time for ngtcp2's pacing after the write loop.
  ngtcp2_conn_update_pkt_tx_time(conn, ts);
}

// Does nothing if already closed. An application CONNECTION_CLOSE with app_code goes out only when
// asked, and only outside the closing and draining periods. All CIDs are then unregistered so no
// later packet routes here, and streams and waiters are woken. The sink hears of the close only if
// the connection had reached ready, so a failed handshake never yields OnConnectionClosed without
// OnConnection. Wake gets the upcall run promptly when this is called from a user thread.
void QConn::Terminate(Error reason, bool send_close, uint64_t app_code) {
  if (closed()) return;
  if (send_close && conn && !ngtcp2_conn_is_in_closing_period(conn) &&
      !ngtcp2_conn_is_in_draining_period(conn)) {
    ngtcp2_connection_close_error ccerr;
    ngtcp2_connection_close_error_default(&ccerr);
    ngtcp2_connection_close_error_set_application_error(&ccerr, app_code, nullptr, 0);
    uint8_t buf[1500];
    ngtcp2_path_storage ps;
    ngtcp2_path_storage_zero(&ps);
    ngtcp2_pkt_info pi;
    const ngtcp2_ssize n = ngtcp2_conn_write_connection_close(conn, &ps.path, &pi, buf, sizeof buf,
                                                              &ccerr, engine_->Now());
    if (n > 0) SendPacket(ps.path, {buf, static_cast<std::size_t>(n)});
  }
  closed_ = true;
  const bool was_ready = state == ConnState::kReady;
  state = ConnState::kClosed;
  if (!failure) failure = reason;
  for (const std::string& cid : cids)
    engine_->Unregister(cid);
  cids.clear();
  for (auto& [id, s] : streams)
    s->OnClosed();
  streams.clear();
  cv.notify_all();
  if (was_ready && engine_->sink) {
    std::shared_ptr<QConn> self = shared_from_this();
    TransportSink* sink = engine_->sink;
    engine_->upcalls.push_back([sink, self] { sink->OnConnectionClosed(self); });
    engine_->Wake();
  }
}

// Runs under the engine mutex. When the peer's stream limit is used up, it waits on cv until
// ExtendMaxLocalStreams or Terminate notifies it, or ctx ends, which returns the wrapped ctx
// error. Unlike peer-opened streams, local ones are not announced to the sink.
Result<std::shared_ptr<Stream>> QConn::OpenStream(const Ctx& ctx) {
  std::unique_lock lk(engine_->mu);
  for (;;) {
    if (closed()) return Error(kConnClosed);
    int64_t sid = -1;
    const int rv = ngtcp2_conn_open_bidi_stream(conn, &sid, nullptr);
    if (rv == 0) {
      auto s = std::make_shared<QStream>(shared_from_this(), sid);
      ngtcp2_conn_set_stream_user_data(conn, sid, s.get());
      streams[sid] = s;
      return std::shared_ptr<Stream>(s);
    }
    if (rv != NGTCP2_ERR_STREAM_ID_BLOCKED)
      return Errorf("quic: open stream: {}", ngtcp2_strerror(rv));
    if (!ctx.Wait(cv, lk,
                  [&] { return closed() || ngtcp2_conn_get_streams_bidi_left(conn) > 0; })) {
      return ctx.Err().error().Wrap("quic: open stream");
    }
  }
}

// Takes the mutex because Terminate touches engine state shared with the loop thread. The close
// frame is written immediately.
void QConn::Close() {
  std::lock_guard lk(engine_->mu);
  Terminate(Error(kConnClosed, "closed locally"), true);
}

// ---------------------------------------------------------------------------------------
// QStream

QStream::QStream(std::shared_ptr<QConn> conn, int64_t id)
    : conn_(std::move(conn)), engine_(conn_->engine()), id_(id) {}

std::shared_ptr<Connection> QStream::conn() const {
  return conn_;
}

// A local or peer reset outranks every other state for both reads and writes.
Status QStream::StreamError() const {
  if (local_reset || peer_reset) return kStreamReset;
  return OkStatus();
}

// The queue's first entry starts at stream offset send_base. Example: send_base 0, entries of 100
// and 50 bytes, sent 120. The first entry is skipped, and the second yields base+20 with length
// 30. `all` is true when queued_end is 150. If max cuts the walk short, covered falls behind and
// `all` is false. The slices point into the queue, so they stay valid only until OnAcked pops
// entries.
std::size_t QStream::UnsentVecs(ngtcp2_vec* vec, std::size_t max, bool& all) const {
  std::size_t n = 0;
  uint64_t off = send_base;
  uint64_t covered = sent;
  for (const Bytes& b : send) {
    if (n == max) break;
    const uint64_t end = off + b.size();
    if (end > sent) {
      const std::size_t skip = static_cast<std::size_t>(sent > off ? sent - off : 0);
      vec[n].base = const_cast<uint8_t*>(b.data() + skip);
      vec[n].len = b.size() - skip;
      ++n;
      covered = end;
    }
    off = end;
  }
  all = covered == queued_end;
  return n;
}

// Frees only entries acknowledged in full; a partly acknowledged entry stays. Write measures
// buffered bytes from send_base, so the notify wakes writers waiting for room.
void QStream::OnAcked(uint64_t end) {
  while (!send.empty() && send_base + send.front().size() <= end) {
    send_base += send.front().size();
    send.pop_front();
  }
  cv.notify_all();
}

// After CloseRead or Reset, arriving data is dropped and its credit returned at once. Otherwise
// credit returns only through Read, so the advertised window bounds recv_size.
void QStream::OnData(std::span<const uint8_t> data, bool fin) {
  if (read_closed || local_reset) {
    ngtcp2_conn_extend_max_stream_offset(conn_->conn, id_, data.size());
    ngtcp2_conn_extend_max_offset(conn_->conn, data.size());
  } else if (!data.empty()) {
    recv.emplace_back(data.begin(), data.end());
    recv_size += data.size();
  }
  if (fin) recv_fin = true;
  cv.notify_all();
}

// Returns credit for every unread byte, then empties the buffer. Stream-level credit is skipped
// once ngtcp2 has forgotten the stream, and all credit is skipped once the connection is gone.
void QStream::DropRecvBuffer() {
  if (recv_size > 0 && conn_->conn && !conn_->closed()) {
    if (!ngtcp2_closed) ngtcp2_conn_extend_max_stream_offset(conn_->conn, id_, recv_size);
    ngtcp2_conn_extend_max_offset(conn_->conn, recv_size);
  }
  recv.clear();
  recv_head = 0;
  recv_size = 0;
}

void QStream::OnPeerReset() {
  peer_reset = true;
  DropRecvBuffer();
  cv.notify_all();
}

// Queued data is discarded, and send_base and sent move to queued_end so UnsentVecs yields
// nothing. Write then reports kStreamReset.
void QStream::OnPeerStopSending() {
  peer_stop = true;
  send.clear();
  send_base = sent = queued_end;
  cv.notify_all();
}

// Marks that ngtcp2 has forgotten the stream; later credit updates skip the stream level, and
// Write fails with kConnClosed.
void QStream::OnClosed() {
  ngtcp2_closed = true;
  cv.notify_all();
}

// Checks run in this order: errors, then buffered data, which is still delivered after FIN or
// connection close, then FIN as kEOF, then closure. recv_head is the read offset in the front
// chunk. Example: chunks of 10 and 20 bytes, recv_head 4, buf 15; it takes 6, then 9, leaving
// recv_head at 9 in the 20-byte chunk. Credit for n bytes is returned, and Wake gets the window
// update sent.
Result<std::size_t> QStream::Read(std::span<uint8_t> buf) {
  std::unique_lock lk(engine_->mu);
  for (;;) {
    if (Status st = StreamError(); !st) return st.error();
    if (read_closed) return kStreamClosed;
    if (recv_size > 0) {
      std::size_t n = 0;
      while (n < buf.size() && !recv.empty()) {
        Bytes& front = recv.front();
        const std::size_t take = std::min(buf.size() - n, front.size() - recv_head);
        std::memcpy(buf.data() + n, front.data() + recv_head, take);
        n += take;
        recv_head += take;
        if (recv_head == front.size()) {
          recv.pop_front();
          recv_head = 0;
        }
      }
      recv_size -= n;
      if (!conn_->closed()) {
        if (!ngtcp2_closed) ngtcp2_conn_extend_max_stream_offset(conn_->conn, id_, n);
        ngtcp2_conn_extend_max_offset(conn_->conn, n);
        engine_->Wake();
      }
      return n;
    }
    if (recv_fin) return kEOF;
    if (conn_->closed() || ngtcp2_closed) return conn_->closed() ? Error(kConnClosed) : Error(kEOF);
    if (buf.empty()) return std::size_t{0};
    if (read_deadline) {
      if (Clock::now() >= *read_deadline) return IOTimeoutError();
      // Waits can end early or spuriously; each pass rechecks every condition and the deadline.
      // SetReadDeadline notifies cv, so a changed deadline takes effect.
      cv.wait_until(lk, *read_deadline);
    } else {
      cv.wait(lk);
    }
  }
}

// Counts as buffered every byte queued but not yet acknowledged. Example: with a 1024 KiB cap, 900
// KiB buffered and a 300 KiB write, it queues min(124, 300, 256) = 124 KiB and waits for OnAcked
// to free room. Wake before waiting lets the loop send what is queued.
Result<std::size_t> QStream::Write(std::span<const uint8_t> data) {
  std::unique_lock lk(engine_->mu);
  std::size_t done = 0;
  while (done < data.size()) {
    if (Status st = StreamError(); !st) return st.error();
    if (peer_stop) return kStreamReset;
    if (fin_requested) return kStreamClosed;
    if (conn_->closed() || ngtcp2_closed) return Error(kConnClosed);
    const uint64_t buffered = queued_end - send_base;
    const std::size_t cap = engine_->options.stream_send_buffer;
    if (buffered < cap) {
      const std::size_t take =
          std::min({static_cast<std::size_t>(cap - buffered), data.size() - done, kMaxChunk});
      send.emplace_back(data.begin() + static_cast<std::ptrdiff_t>(done),
                        data.begin() + static_cast<std::ptrdiff_t>(done + take));
      queued_end += take;
      done += take;
      continue;
    }
    engine_->Wake();
    if (write_deadline) {
      if (Clock::now() >= *write_deadline) return IOTimeoutError();
      cv.wait_until(lk, *write_deadline);
    } else {
      cv.wait(lk);
    }
  }
  engine_->Wake();
  return done;
}

// Only sets the flag. Write then sends FIN with the last bytes once the slices cover everything,
// and later Writes return kStreamClosed.
Status QStream::CloseWrite() {
  std::lock_guard lk(engine_->mu);
  if (local_reset) return kStreamReset;
  fin_requested = true;
  engine_->Wake();
  return OkStatus();
}

// Repeated calls return OK. STOP_SENDING is sent only while the stream and connection exist and
// the peer has not finished. Buffered data is dropped with its credit returned, and OnData
// discards later arrivals.
Status QStream::CloseRead() {
  std::lock_guard lk(engine_->mu);
  if (read_closed || local_reset) return OkStatus();
  read_closed = true;
  if (!conn_->closed() && !ngtcp2_closed && !recv_fin)
    ngtcp2_conn_shutdown_stream_read(conn_->conn, id_, 0);
  DropRecvBuffer();
  cv.notify_all();
  engine_->Wake();
  return OkStatus();
}

// Both halves always run; w ? r : w reports the write-side error first and otherwise the read-side
// result.
Status QStream::Close() {
  Status w = CloseWrite();
  Status r = CloseRead();
  return w ? r : w;
}

// Shuts down both directions through ngtcp2 with application code 0. Unread and unsent data are
// discarded, and the counters move to queued_end as in OnPeerStopSending.
void QStream::Reset() {
  std::lock_guard lk(engine_->mu);
  if (local_reset) return;
  local_reset = true;
  if (!conn_->closed() && !ngtcp2_closed) ngtcp2_conn_shutdown_stream(conn_->conn, id_, 0);
  DropRecvBuffer();
  send.clear();
  send_base = sent = queued_end;
  cv.notify_all();
  engine_->Wake();
}

// Notifies cv so a blocked Read re-evaluates against the new deadline.
void QStream::SetReadDeadline(std::optional<Clock::time_point> t) {
  std::lock_guard lk(engine_->mu);
  read_deadline = t;
  cv.notify_all();
}

void QStream::SetWriteDeadline(std::optional<Clock::time_point> t) {
  std::lock_guard lk(engine_->mu);
  write_deadline = t;
  cv.notify_all();
}

}  // namespace plovik::p2p::quic
