// SportIdent master station on a USB serial port: finds it, puts it in master mode, reads card
// numbers from its frames into the reader store and beeps back.
import type { Unlisten } from "../api/bridge";
import {
  availablePorts,
  clearBuffer,
  onData,
  onDisconnect,
  openPort,
  startListening,
  writeBytes,
  writeDtr,
  writeRts,
} from "../api/serial";
import { useSiReaderStore } from "./siReaderStore";

const LEAD = 0xff;
const STX = 0x02;
const ETX = 0x03;
const ACK = 0x06;
const CMD_SET_MS = 0xf0;
const MASTER = 0x4d;
const CMD_SIGNAL = 0xf9;
const CMD_PUNCH = 0xd3;
const CMD_SI5_INSERTED = 0xe5;
const CMD_SI6_INSERTED = 0xe6;
const CMD_REMOVED = 0xe7;
const CMD_SI8_INSERTED = 0xe8;
// The frames a station sends, command → number of data bytes: card inserted, card removed, the
// punch record, and its answers to set master mode and signal.
const STATION_FRAMES = new Map([
  [CMD_SI5_INSERTED, 6],
  [CMD_SI6_INSERTED, 6],
  [CMD_SI8_INSERTED, 6],
  [CMD_REMOVED, 6],
  [CMD_PUNCH, 13],
  [CMD_SET_MS, 3],
  [CMD_SIGNAL, 3],
]);
// The card number is frame bytes 5 to 8: a frame with fewer data bytes would give its CRC and ETX.
const CARD_DATA_LENGTH = 6;
const READER_VENDOR_IDS = ["4292", "1317"];
const SERIES_LIMIT = 500000;
// Without an STX this much noise is dropped; less may be the head of a frame still arriving.
const NOISE_LIMIT = 50;
// The longest a frame is waited for from its STX on; the longest frame (261 bytes) takes 68 ms at
// 38400 baud.
const FRAME_WAIT_MS = 500;

export function siCrc(bytes: readonly number[]): number {
  const n = bytes.length;
  let r = ((bytes[0] << 8) | bytes[1]) & 0xffff;
  if (n === 2) return r;
  const words = Math.floor(n / 2);
  for (let i = 0; i < words; i++) {
    let w: number;
    if (i < words - 1) w = (bytes[2 + 2 * i] << 8) | bytes[3 + 2 * i];
    else w = n % 2 === 1 ? bytes[n - 1] << 8 : 0;
    for (let bit = 0; bit < 16; bit++) {
      const carry = r & 0x8000;
      r = (r << 1) & 0xffff;
      if (w & 0x8000) r |= 1;
      if (carry) r ^= 0x8005;
      w = (w << 1) & 0xffff;
    }
  }
  return r;
}

export function buildSiFrame(command: number, data: readonly number[]): number[] {
  const body = [command, data.length, ...data];
  const crc = siCrc(body);
  return [LEAD, STX, ...body, crc >> 8, crc & 0xff, ETX];
}

export const buildSetMasterFrame = () => buildSiFrame(CMD_SET_MS, [MASTER]);
export const buildBeepFrame = (count: number) => buildSiFrame(CMD_SIGNAL, [count]);
export const buildAckFrame = () => [LEAD, ACK];

export function decodeCardNumber(b3: number, b2: number, b1: number, b0: number): number {
  // Multiplications, not shifts: a top byte of 0x80 or more must stay positive.
  if (b3 !== 0) return b3 * 0x1000000 + b2 * 0x10000 + b1 * 0x100 + b0;
  const v = b2 * 0x10000 + b1 * 0x100 + b0;
  if (v >= SERIES_LIMIT) return v;
  const low = b1 * 0x100 + b0;
  return b2 < 2 ? low : b2 * 100000 + low;
}

const hex = (b: number) => b.toString(16);
const hex2 = (b: number) => b.toString(16).toUpperCase().padStart(2, "0");

const WAITING = -1;
const DAMAGED = 0;

// The candidate at the STX at `at`: its length when it is a whole frame with its ETX and a right
// CRC, DAMAGED when it is whole but not such a frame, WAITING while bytes it promises are to come.
function frameAt(buffer: readonly number[], at: number): number {
  if (buffer.length - at < 3) return WAITING;
  const length = buffer[at + 2] + 6;
  if (buffer.length - at < length) return WAITING;
  const end = at + length;
  if (buffer[end - 1] !== ETX) return DAMAGED;
  const crc = (buffer[end - 3] << 8) | buffer[end - 2];
  return siCrc(buffer.slice(at + 1, end - 3)) === crc ? length : DAMAGED;
}

// Whether the candidate at the STX at `at` has the command and length of a frame the station sends.
function stationSends(buffer: readonly number[], at: number): boolean {
  return buffer.length - at >= 3 && STATION_FRAMES.get(buffer[at + 1]) === buffer[at + 2];
}

// The first STX after `from` that starts a whole frame, or -1.
function nextWholeFrame(buffer: readonly number[], from: number): number {
  for (let at = buffer.indexOf(STX, from); at >= 0; at = buffer.indexOf(STX, at + 1)) {
    if (frameAt(buffer, at) > 0) return at;
  }
  return -1;
}

const droppedFrame = () => console.log("[SI] Dropped a damaged frame");

function readFrame(frame: readonly number[], cards: number[]): void {
  const command = frame[1];
  console.log(`[SI Frame] CMD=0x${command.toString(16).toUpperCase()} len=${frame.length} data=${frame.map(hex2).join(" ")}`);
  const holdsCard = [CMD_PUNCH, CMD_SI5_INSERTED, CMD_SI6_INSERTED, CMD_SI8_INSERTED].includes(command);
  if (holdsCard && frame[2] < CARD_DATA_LENGTH) {
    droppedFrame();
  } else if (command === CMD_PUNCH || command === CMD_SI5_INSERTED) {
    const [b5, b6, b7, b8] = frame.slice(5, 9);
    const card = decodeCardNumber(b5, b6, b7, b8);
    console.log(`[SI] D3/E5 bytes: ${hex(b5)} ${hex(b6)} ${hex(b7)} ${hex(b8)} => ${card}`);
    if (card > 0) cards.push(card);
  } else if (command === CMD_SI6_INSERTED || command === CMD_SI8_INSERTED) {
    const [series, b6, b7, b8] = frame.slice(5, 9);
    const card = decodeCardNumber(0, b6, b7, b8);
    console.log(`[SI] E6/E8 series=0x${hex(series)} bytes: 00 ${hex(b6)} ${hex(b7)} ${hex(b8)} => ${card}`);
    if (card > 0) cards.push(card);
  } else if (command === CMD_REMOVED) {
    console.log("[SI] Card removed");
  }
}

// Takes the whole frames from the front of the buffer and returns their card numbers. Only a
// frame whose ETX and CRC are right counts: a damaged one gives up its STX alone, so a frame that
// begins inside it is still found. A candidate still waiting for bytes stays at the head of the
// buffer. If it has the command and length of a frame the station sends, it waits for its end
// (or its timeout): a whole frame seen inside it may be a piece of its data, as a station code of
// 02 02 makes one. Any other waiting candidate gives up its STX alone once a whole frame follows:
// it is a stray STX, or its own bytes were lost on the line.
export function parseSiFrames(buffer: number[]): number[] {
  const cards: number[] = [];
  let at = 0;
  // A whole frame further on; it stays one while the candidates before it give up their STX.
  let whole = -1;
  for (;;) {
    while (at < buffer.length && buffer[at] === LEAD) at++;
    const stx = buffer.indexOf(STX, at);
    if (stx < 0) {
      if (buffer.length - at > NOISE_LIMIT) at = buffer.length;
      break;
    }
    at = stx;
    const length = frameAt(buffer, at);
    if (length === WAITING) {
      if (stationSends(buffer, at)) break;
      if (whole <= at) whole = nextWholeFrame(buffer, at + 1);
      if (whole < 0) break;
      droppedFrame();
      at += 1;
    } else if (length === DAMAGED) {
      droppedFrame();
      at += 1;
    } else {
      readFrame(buffer.slice(at, at + length), cards);
      at += length;
    }
  }
  buffer.splice(0, at);
  return cards;
}

export async function findSiReaderPort(): Promise<string> {
  const ports = Object.entries(await availablePorts());
  const described = ([path, info]: (typeof ports)[number]) => `${path} (VID=${info.vid}, PID=${info.pid})`;
  for (const port of ports) {
    // A port with no USB vendor id ("Unknown") is never the reader.
    if (!READER_VENDOR_IDS.includes(port[1].vid)) continue;
    console.log(`[SI] Found SI reader at ${described(port)}`);
    return port[0];
  }
  if (ports.length === 0) throw new Error("No serial ports found");
  throw new Error(`No SportIdent reader found. Available ports: ${ports.map(described).join(", ")}`);
}

// The connected reader's path, and the stops of its two subscriptions.
let activePort: string | null = null;
let stopData: Unlisten | null = null;
let stopDisconnect: Unlisten | null = null;
const receiveBuffer: number[] = [];
// When the bytes in the buffer came, oldest first, as each chunk's count of bytes still there:
// a frame's wait runs from the arrival of its STX, and later chunks do not lengthen it.
const arrivals: { count: number; at: number }[] = [];
let expiry: { timer: ReturnType<typeof setTimeout>; at: number } | null = null;

function emptyReceiveBuffer(): void {
  receiveBuffer.length = 0;
  arrivals.length = 0;
  if (expiry) clearTimeout(expiry.timer);
  expiry = null;
}

// The parser only ever takes bytes from the front of the buffer.
function forgetArrivals(gone: number): void {
  while (gone > 0) {
    const oldest = arrivals[0];
    const taken = Math.min(gone, oldest.count);
    oldest.count -= taken;
    gone -= taken;
    if (oldest.count === 0) arrivals.shift();
  }
}

function parseReceived(): number[] {
  const before = receiveBuffer.length;
  const cards = parseSiFrames(receiveBuffer);
  forgetArrivals(before - receiveBuffer.length);
  return cards;
}

// When the wait of the frame at the head of the buffer ends; null when no frame waits (the parser
// leaves nothing before an STX).
const waitEnds = () => (receiveBuffer[0] === STX ? arrivals[0].at + FRAME_WAIT_MS : null);

// A waiting frame is given up when its wait ends, by a timer: the next chunk may be long in
// coming, and a card behind a stray STX must not wait for it.
function watchWaitingFrame(): void {
  const at = waitEnds();
  if (expiry?.at === at) return;
  if (expiry) clearTimeout(expiry.timer);
  expiry = at === null ? null : { at, timer: setTimeout(endWait, Math.max(0, at - performance.now())) };
}

function endWait(): void {
  expiry = null;
  const cards: number[] = [];
  for (let at = waitEnds(); at !== null && at <= performance.now(); at = waitEnds()) {
    droppedFrame();
    receiveBuffer.shift();
    forgetArrivals(1);
    cards.push(...parseReceived());
  }
  takeCards(cards);
  watchWaitingFrame();
}

function takeCards(cards: readonly number[]): void {
  for (const card of cards) {
    console.log(`[SI] Card read: ${card}`);
    useSiReaderStore.getState().setBufferedCard(card);
    const port = activePort;
    if (port === null) continue;
    // The station waits for an answer to each card; a plain ACK will do if the beep fails.
    writeBytes(port, buildBeepFrame(1)).catch(() => {
      if (activePort === port) writeBytes(port, buildAckFrame()).catch(() => {});
    });
  }
}

export function handleSiData(bytes: readonly number[]): void {
  if (bytes.length === 0) return;
  for (const byte of bytes) receiveBuffer.push(byte);
  arrivals.push({ count: bytes.length, at: performance.now() });
  takeCards(parseReceived());
  watchWaitingFrame();
}

const pause = (ms: number) => new Promise<void>((resolve) => setTimeout(resolve, ms));

export async function connectSiReader(): Promise<void> {
  if (activePort !== null) throw new Error("SI reader already connected");
  const path = await findSiReaderPort();
  await openPort({ path, baudRate: 38400, dataBits: 8, flowControl: "none", parity: "none", stopBits: 1, timeout: 200 });
  await writeDtr(path, true).catch(() => console.warn("[SI] Failed to set DTR"));
  await writeRts(path, true).catch(() => console.warn("[SI] Failed to set RTS"));
  await clearBuffer(path, "all").catch(() => console.warn("[SI] Failed to clear buffer"));
  await writeBytes(path, buildSetMasterFrame()).catch((error: unknown) =>
    console.warn("[SI] SetMaster command failed:", error),
  );
  await pause(500);

  // Emptied before the data subscription, so a frame that arrives from here on is read whole.
  emptyReceiveBuffer();
  // Both subscriptions stand before the listener starts: it reports what it reads, and a port
  // already gone, at once, and an event that finds no subscriber is lost.
  let lostWhileConnecting = false;
  const readerLost = () => {
    console.log("[SI] Reader disconnected");
    disconnectSiReader();
  };
  const stops: Unlisten[] = [];
  try {
    stops.push(await onData(path, handleSiData));
    stops.push(
      await onDisconnect(path, () => {
        if (activePort === null) lostWhileConnecting = true;
        // A late report of an earlier port must not end this connection.
        else if (activePort === path) readerLost();
      }),
    );
    await startListening(path, 1024, 200);
  } catch (error) {
    // Left subscribed, the next attempt would read every card twice.
    for (const stop of stops) stop();
    throw error;
  }
  [stopData, stopDisconnect] = stops;
  activePort = path;
  useSiReaderStore.getState().setConnected(true);
  // Taken for connected, a reader lost this early would stay "connected" with no way to connect again.
  if (lostWhileConnecting) readerLost();
}

export function disconnectSiReader(): void {
  stopData?.();
  stopDisconnect?.();
  stopData = null;
  stopDisconnect = null;
  // The plugin has reported the port lost already; there is nothing to close.
  activePort = null;
  emptyReceiveBuffer();
  useSiReaderStore.getState().setConnected(false);
}
