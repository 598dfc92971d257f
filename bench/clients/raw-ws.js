// A receive-only TLS WebSocket client with as little work per message as Node allows.
//
// The fan-out load runs a thousand of these on one or two CPUs; with the `ws` package's client
// the load itself took longer per broadcast than the server under test, so the first-to-last
// spread measured the client. This one does the handshake by hand and only splits server frames
// (which are never masked). It answers nothing: no pong, no close reply.
'use strict';
const crypto = require('crypto');
const tls = require('tls');

// Calls onOpen() once the server answered 101, onText(receivedMs, text) for every text message
// (receivedMs is when its last bytes arrived), onClose(opened) once when the connection ends.
// Returns the TLS socket (destroy() it to leave).
function openStream(url, { localAddress, now, onOpen, onText, onClose }) {
  const u = new URL(url);
  const sock = tls.connect({
    host: u.hostname,
    port: Number(u.port || 443),
    localAddress,
    rejectUnauthorized: false,
  });
  sock.setNoDelay(true);
  let opened = false;
  let ended = false;
  let buf = Buffer.alloc(0);
  const finish = () => {
    if (ended) return;
    ended = true;
    onClose(opened);
  };
  sock.on('secureConnect', () => {
    const key = crypto.randomBytes(16).toString('base64');
    sock.write(
      `GET ${u.pathname}${u.search} HTTP/1.1\r\nHost: ${u.host}\r\nUpgrade: websocket\r\nConnection: Upgrade\r\n` +
        `Sec-WebSocket-Key: ${key}\r\nSec-WebSocket-Version: 13\r\n\r\n`,
    );
  });
  sock.on('data', (chunk) => {
    const t = now();
    buf = buf.length ? Buffer.concat([buf, chunk]) : chunk;
    if (!opened) {
      const end = buf.indexOf('\r\n\r\n');
      if (end < 0) return;
      if (!/^HTTP\/1\.1 101 /.test(buf.toString('latin1', 0, end))) {
        sock.destroy();
        return;
      }
      opened = true;
      buf = buf.subarray(end + 4);
      onOpen();
    }
    for (;;) {
      if (buf.length < 2) break;
      const opcode = buf[0] & 0x0f;
      let len = buf[1] & 0x7f;
      let at = 2;
      if (len === 126) {
        if (buf.length < 4) break;
        len = buf.readUInt16BE(2);
        at = 4;
      } else if (len === 127) {
        if (buf.length < 10) break;
        len = Number(buf.readBigUInt64BE(2));
        at = 10;
      }
      if (buf.length < at + len) break;
      if (opcode === 1) onText(t, buf.toString('utf8', at, at + len));
      buf = buf.subarray(at + len);
    }
  });
  sock.on('error', () => {});
  sock.on('close', finish);
  return sock;
}

module.exports = { openStream };
