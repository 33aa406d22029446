// A DDP receiver on loopback, as an LED controller would be: it puts each
// packet's data at its byte offset and takes the frame as complete on the
// packet that carries the push flag.
import dgram from "node:dgram";

const HEADER_BYTES = 10;
const TIMECODE_BYTES = 4;
const FLAG_VERSION_1 = 0x40;
const FLAG_TIMECODE = 0x10;
const FLAG_PUSH = 0x01;
const KEPT_FRAMES = 1000;

export async function startDdpReceiver() {
  const socket = dgram.createSocket("udp4");
  const frames = [];
  const problems = [];
  let building = new Uint8Array(0);
  socket.on("message", (packet) => {
    const flags = packet[0];
    if ((flags & 0xc0) !== FLAG_VERSION_1) {
      problems.push(`packet of version ${flags >> 6}`);
      return;
    }
    const dataStart = HEADER_BYTES + (flags & FLAG_TIMECODE ? TIMECODE_BYTES : 0);
    const offset = packet.readUInt32BE(4);
    const length = packet.readUInt16BE(8);
    if (dataStart + length !== packet.length) {
      problems.push(`packet of ${packet.length} bytes says it carries ${length}`);
      return;
    }
    if (building.length < offset + length) {
      const grown = new Uint8Array(offset + length);
      grown.set(building);
      building = grown;
    }
    building.set(packet.subarray(dataStart), offset);
    if (flags & FLAG_PUSH) {
      frames.push(building);
      building = new Uint8Array(0);
      if (frames.length > KEPT_FRAMES) {
        frames.shift();
      }
    }
  });
  await new Promise((resolve) => socket.bind(0, "127.0.0.1", resolve));
  return {
    port: socket.address().port,
    /** The complete frames received so far, oldest first (at most the last thousand). */
    frames: () => frames.slice(),
    problems: () => problems.slice(),
    close: () => new Promise((resolve) => socket.close(resolve)),
  };
}
