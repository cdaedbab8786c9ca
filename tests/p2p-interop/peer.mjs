// A js libp2p peer for the interop tests. It listens on loopback QUIC, prints one JSON
// line per event on stdout and takes one JSON command per line on stdin:
//   {"op":"dial","addr":A}  {"op":"ping","addr":A}  {"op":"echo","addr":A,"size":N}
//   {"op":"quit"}
// It serves /plovik/echo/1.0.0 (echo until the writer half-closes), identify and ping.
import { createLibp2p } from 'libp2p'
import { quic } from '@chainsafe/libp2p-quic'
import { identify } from '@libp2p/identify'
import { ping } from '@libp2p/ping'
import { multiaddr } from '@multiformats/multiaddr'
import { randomBytes } from 'node:crypto'
import readline from 'node:readline'

const ECHO = '/plovik/echo/1.0.0'
const out = (o) => process.stdout.write(JSON.stringify(o) + '\n')

const node = await createLibp2p({
  addresses: { listen: ['/ip4/127.0.0.1/udp/0/quic-v1'] },
  transports: [quic()],
  services: { identify: identify(), ping: ping() }
})

await node.handle(ECHO, async (stream) => {
  try {
    for await (const chunk of stream) {
      if (!stream.send(chunk)) await stream.onDrain()
    }
    await stream.close()
  } catch (err) {
    stream.abort(err)
  }
})

node.addEventListener('peer:identify', (e) => {
  const r = e.detail
  out({
    event: 'identify',
    peer: r.peerId.toString(),
    protocols: r.protocols,
    agent: r.agentVersion ?? '',
    protocolVersion: r.protocolVersion ?? '',
    observed: r.observedAddr?.toString() ?? '',
    listen: r.listenAddrs.map(String)
  })
})
node.addEventListener('peer:disconnect', (e) => out({ event: 'disconnect', peer: e.detail.toString() }))

async function echo (addr, size) {
  const want = randomBytes(size)
  const stream = await node.dialProtocol(multiaddr(addr), ECHO)
  const chunks = []
  let got = 0
  const reader = (async () => {
    for await (const chunk of stream) {
      const bytes = chunk.subarray()
      chunks.push(Buffer.from(bytes))
      got += bytes.length
    }
  })()
  for (let off = 0; off < size; off += 16384) {
    if (!stream.send(want.subarray(off, Math.min(size, off + 16384)))) await stream.onDrain()
  }
  await stream.close()
  await reader
  return Buffer.concat(chunks).equals(want)
}

async function run (cmd) {
  switch (cmd.op) {
    case 'dial': {
      const conn = await node.dial(multiaddr(cmd.addr))
      return { peer: conn.remotePeer.toString(), remote: conn.remoteAddr.toString() }
    }
    case 'ping':
      return { rtt: await node.services.ping.ping(multiaddr(cmd.addr)) }
    case 'echo':
      return { ok: await echo(cmd.addr, cmd.size) }
    case 'quit':
      await node.stop()
      process.exit(0)
  }
  throw new Error(`unknown op ${cmd.op}`)
}

const rl = readline.createInterface({ input: process.stdin })
rl.on('line', async (line) => {
  let cmd
  try {
    cmd = JSON.parse(line)
    out({ event: cmd.op, ...(await run(cmd)) })
  } catch (err) {
    out({ event: 'error', op: cmd?.op ?? '', message: String(err?.message ?? err) })
  }
})
rl.on('close', async () => { await node.stop(); process.exit(0) })

out({ event: 'ready', id: node.peerId.toString(), addrs: node.getMultiaddrs().map(String) })
