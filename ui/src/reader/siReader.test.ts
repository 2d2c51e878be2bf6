import { afterEach, beforeEach, describe, expect, it, vi } from "vitest";
import type { PortInfo } from "../api/serial";
import { installSerialStandIn, plainPort, usbPort, type SerialStandIn } from "../test/serialStandIn";
// Only to build fixtures while the tables are collected; each test drives a fresh driver below.
import { buildSiFrame } from "./siReader";

type Reader = typeof import("./siReader");
type Store = typeof import("./siReaderStore");

// Each test gets a fresh driver, store and bridge: the driver keeps its port for the life of the page.
let reader: Reader;
let store: Store["useSiReaderStore"];
let log: ReturnType<typeof vi.spyOn>;
let warn: ReturnType<typeof vi.spyOn>;

beforeEach(async () => {
  vi.resetModules();
  reader = await import("./siReader");
  store = (await import("./siReaderStore")).useSiReaderStore;
  log = vi.spyOn(console, "log").mockImplementation(() => {});
  warn = vi.spyOn(console, "warn").mockImplementation(() => {});
});

afterEach(() => {
  vi.restoreAllMocks();
  vi.useRealTimers();
});

const logged = () => log.mock.calls.map((args) => args.join(" "));

// The two card frames of the station as it sends them: two lead bytes, then STX ... ETX.
const E5_CHUNK = [0xff, 0xff, 0x02, 0xe5, 0x06, 0x00, 0x01, 0x00, 0x02, 0x30, 0x39, 0x74, 0xdf, 0x03];
const E8_FRAME = [0x02, 0xe8, 0x06, 0x00, 0x01, 0x0f, 0x7a, 0x12, 0x01, 0x22, 0x02, 0x03];

describe("frames", () => {
  it.each([
    { bytes: [0xf0, 0x01, 0x4d], crc: 0x6d0a },
    { bytes: [0xf9, 0x01, 0x01], crc: 0x170a },
    { bytes: [0xe5, 0x06, 0x00, 0x01, 0x00, 0x02, 0x30, 0x39], crc: 0x74df },
    { bytes: [0xe8, 0x06, 0x00, 0x01, 0x0f, 0x7a, 0x12, 0x01], crc: 0x2202 },
    { bytes: [0x12, 0x34], crc: 0x1234 },
  ])("siCrc of $bytes is $crc", ({ bytes, crc }) => {
    expect(reader.siCrc(bytes)).toBe(crc);
  });

  it("builds the frames the station is sent byte for byte", () => {
    expect(reader.buildSetMasterFrame()).toEqual([0xff, 0x02, 0xf0, 0x01, 0x4d, 0x6d, 0x0a, 0x03]);
    expect(reader.buildBeepFrame(1)).toEqual([0xff, 0x02, 0xf9, 0x01, 0x01, 0x17, 0x0a, 0x03]);
    expect(reader.buildAckFrame()).toEqual([0xff, 0x06]);
    expect(reader.buildSiFrame(0xe5, [0x00, 0x01, 0x00, 0x02, 0x30, 0x39])).toEqual(E5_CHUNK.slice(1));
    expect(reader.buildSiFrame(0xe7, [])).toEqual([0xff, 0x02, 0xe7, 0x00, 0xe7, 0x00, 0x03]);
  });
});

describe("decodeCardNumber", () => {
  it.each([
    { bytes: [0, 0, 0x30, 0x39], card: 12345 },
    { bytes: [0, 1, 0x30, 0x39], card: 12345 },
    { bytes: [0, 2, 0x30, 0x39], card: 212345 },
    { bytes: [0, 4, 0xff, 0xff], card: 465535 },
    { bytes: [0, 7, 0xa1, 0x1f], card: 741247 },
    { bytes: [0, 7, 0xa1, 0x20], card: 500000 },
    { bytes: [0, 0x0f, 0x42, 0x40], card: 1000000 },
    { bytes: [1, 0, 0, 0], card: 16777216 },
    { bytes: [0xff, 0xff, 0xff, 0xff], card: 4294967295 },
  ])("$bytes is card $card", ({ bytes, card }) => {
    const [b3, b2, b1, b0] = bytes;
    expect(reader.decodeCardNumber(b3, b2, b1, b0)).toBe(card);
  });
});

describe("parseSiFrames", () => {
  // A received frame: the builder's bytes without the lead byte.
  const received = (command: number, data: number[]) => buildSiFrame(command, data).slice(1);
  const LEADS = [0xff, 0xff];

  // A card frame of each series as the station sends it; data bytes 0 and 1 are the station's code.
  const SERIES = [
    { series: "SI5, series 1", frame: received(0xe5, [0, 1, 0, 1, 0x30, 0x39]), card: 12345 },
    { series: "SI5, series 4", frame: received(0xe5, [0, 1, 0, 4, 0xff, 0xff]), card: 465535 },
    { series: "SI6", frame: received(0xe6, [0, 1, 0, 0x0c, 0x87, 0x0b]), card: 821003 },
    { series: "SI8", frame: received(0xe8, [0, 1, 0x0f, 0x1e, 0x90, 0x65]), card: 2003045 },
    { series: "SI9", frame: received(0xe8, [0, 1, 0x0f, 0x12, 0xd6, 0x87]), card: 1234567 },
    { series: "SI10", frame: received(0xe8, [0, 1, 0x0f, 0x6a, 0xcf, 0xc1]), card: 7000001 },
    { series: "SIAC", frame: received(0xe8, [0, 1, 0x0f, 0x7a, 0x12, 0x03]), card: 8000003 },
    { series: "a punch record", frame: received(0xd3, [0, 1, 0, 0x7a, 0x12, 0x03, 0x2d, 0x44, 0x19]), card: 8000003 },
    { series: "a four-byte number", frame: received(0xd3, [0, 1, 1, 0, 0, 0]), card: 16777216 },
  ];

  it.each([
    {
      series: "the station's E5 chunk",
      chunk: E5_CHUNK,
      card: 212345,
      lines: [
        "[SI Frame] CMD=0xE5 len=12 data=02 E5 06 00 01 00 02 30 39 74 DF 03",
        "[SI] D3/E5 bytes: 0 2 30 39 => 212345",
      ],
    },
    {
      series: "the station's E8 frame",
      chunk: E8_FRAME,
      card: 8000001,
      lines: [
        "[SI Frame] CMD=0xE8 len=12 data=02 E8 06 00 01 0F 7A 12 01 22 02 03",
        "[SI] E6/E8 series=0xf bytes: 00 7a 12 1 => 8000001",
      ],
    },
    ...SERIES.map(({ series, frame, card }) => ({ series, chunk: [...LEADS, ...frame], card, lines: undefined })),
  ])("reads $series, card $card, whole and split at every point", ({ chunk, card, lines }) => {
    const buffer = [...chunk];
    expect(reader.parseSiFrames(buffer)).toEqual([card]);
    expect(buffer).toEqual([]);
    if (lines) expect(logged()).toEqual(lines);
    for (let at = 1; at < chunk.length; at++) {
      const split = chunk.slice(0, at);
      expect(reader.parseSiFrames(split), `split at ${at}`).toEqual([]);
      split.push(...chunk.slice(at));
      expect(reader.parseSiFrames(split), `split at ${at}`).toEqual([card]);
      expect(split).toEqual([]);
    }
  });

  // Card 8000003 with one bit flipped reads as no card (not as 8000002), and the next frame is read.
  const CARD_8000003 = SERIES.find((s) => s.card === 8000003)!.frame;
  it.each([
    ["STX", 0],
    ["command", 1],
    ["length", 2],
    ...[3, 4, 5, 6, 7, 8].map((at) => [`data byte ${at - 3}`, at] as [string, number]),
    ["CRC high byte", 9],
    ["CRC low byte", 10],
    ["ETX", 11],
  ])("reads no card from a frame with a bit of its %s flipped", (_, at) => {
    for (let bit = 0; bit < 8; bit++) {
      log.mockClear();
      const damaged = [...CARD_8000003];
      damaged[at] ^= 1 << bit;
      const buffer = [...damaged, ...E5_CHUNK];
      expect(reader.parseSiFrames(buffer), `bit ${bit}`).toEqual([212345]);
      expect(buffer).toEqual([]);
      expect(logged().filter((line) => line.startsWith("[SI Frame]")), `bit ${bit}`).toEqual([
        "[SI Frame] CMD=0xE5 len=12 data=02 E5 06 00 01 00 02 30 39 74 DF 03",
      ]);
    }
  });

  // Read as one candidate, 02 02 E8 would wait for 238 bytes and 02 E8 02 E5 for 8.
  it.each([
    { stray: [0x02], name: "STX", chunks: "one chunk" },
    { stray: [0x02], name: "STX", chunks: "a chunk each" },
    { stray: [0x02, 0xe8], name: "STX and E8", chunks: "one chunk" },
    { stray: [0x02, 0xe8], name: "STX and E8", chunks: "a chunk each" },
  ])("reads all five frames after a stray $name, in $chunks", ({ stray, chunks }) => {
    const five = SERIES.slice(2, 7);
    const parts = [stray, ...five.map(({ frame }) => frame)];
    const buffer: number[] = [];
    const cards: number[] = [];
    for (const part of chunks === "one chunk" ? [parts.flat()] : parts) {
      buffer.push(...part);
      cards.push(...reader.parseSiFrames(buffer));
    }
    expect(cards).toEqual(five.map(({ card }) => card));
    expect(buffer).toEqual([]);
    expect(logged()).toContain("[SI] Dropped a damaged frame");
  });

  // Where a station code holds an STX, the first bytes of a card frame can form a whole frame of
  // their own: here 02 02 00 02 00 03 and 02 08 00 08 00 03, each with its right CRC and ETX.
  const INNER_FRAME_CARDS = [
    { name: "SI5 card 200003 at station code 514", frame: [0x02, 0xe5, 0x06, 0x02, 0x02, 0x00, 0x02, 0x00, 0x03, 0xa4, 0xc8, 0x03], card: 200003 },
    { name: "SI6 card 524291 at station code 520", frame: [0x02, 0xe6, 0x06, 0x02, 0x08, 0x00, 0x08, 0x00, 0x03, 0x97, 0x7a, 0x03], card: 524291 },
  ];

  // Where a whole frame with its right CRC starts inside `frame`, or -1.
  const innerFrameAt = (frame: readonly number[]) =>
    frame.findIndex((byte, at) => {
      if (at === 0 || byte !== 0x02 || at + 2 >= frame.length) return false;
      const end = at + frame[at + 2] + 6;
      return end <= frame.length && frame[end - 1] === 0x03 &&
        reader.siCrc(frame.slice(at + 1, end - 3)) === frame[end - 3] * 256 + frame[end - 2];
    });

  // Every way to cut `length` bytes into chunks of one to three bytes, as lists of chunk sizes.
  const smallChunkings = (length: number): number[][] =>
    length === 0 ? [[]] : [1, 2, 3].filter((size) => size <= length).flatMap((size) => smallChunkings(length - size).map((rest) => [size, ...rest]));

  // Feeds `chunks` to the parser in turn; the cards each chunk gave, and what is left.
  function feed(chunks: number[][]) {
    const buffer: number[] = [];
    const cards = chunks.map((chunk) => {
      buffer.push(...chunk);
      return reader.parseSiFrames(buffer);
    });
    return { cards, left: buffer.length };
  }
  const cut = (bytes: number[], sizes: number[]) => {
    let from = 0;
    return sizes.map((size) => bytes.slice(from, (from += size)));
  };

  it.each(
    INNER_FRAME_CARDS.flatMap((example) => [
      { ...example, stray: [] as number[], before: "alone" },
      { ...example, stray: [0x02], before: "after a stray STX" },
      { ...example, stray: [0x02, 0xe8], before: "after a stray STX and E8" },
    ]),
  )("reads $name, $before, once, however its bytes come", ({ frame, card, stray }) => {
    expect(innerFrameAt(frame)).toBe(3);
    const bytes = [...stray, ...frame];
    const splits = Array.from({ length: bytes.length - 1 }, (_, at) => [at + 1, bytes.length - at - 1]);
    const ways = [[bytes.length], ...splits, ...smallChunkings(bytes.length)];
    for (const sizes of ways) {
      const { cards, left } = feed(cut(bytes, sizes));
      // Only the last chunk completes the frame.
      expect({ sizes, cards, left }).toEqual({ sizes, cards: [...sizes.slice(1).map(() => []), [card]], left: 0 });
    }
    // The frame inside was never taken for one.
    const hex = frame.map((b) => b.toString(16).toUpperCase().padStart(2, "0")).join(" ");
    const frameLines = new Set(logged().filter((line) => line.startsWith("[SI Frame]")));
    expect(frameLines).toEqual(new Set([`[SI Frame] CMD=0x${hex.slice(3, 5)} len=12 data=${hex}`]));
  });

  // The four bytes a station gives a card number: from 500000 on the number itself; under it the
  // series (second byte) and a 16-bit number, read as 100000 × series + number from series 2 on.
  // So no frame carries 65536 or 499999: those boundaries are crossed from 65535 to 200000 and
  // from 465535 to 500000. E6 and E8 carry no four-byte number.
  function cardBytes(card: number): number[] {
    if (card >= SERIES_LIMIT) return [Math.floor(card / 2 ** 24), (card >> 16) & 0xff, (card >> 8) & 0xff, card & 0xff];
    const [series, low] = card < 0x10000 ? [1, card] : [Math.floor(card / 100000), card % 100000];
    if (series > 4 || low > 0xffff) throw new Error(`no frame carries card ${card}`);
    return [0, series, low >> 8, low & 0xff];
  }
  const SERIES_LIMIT = 500000;
  // Both sides of each series boundary, as far as a frame can carry them, and cards whose frames
  // hold a whole frame at some station codes (200003 at 514, 524291 at 520, 1048579 at 528).
  const BOUNDARY_CARDS = [1, 65535, 200000, 200003, 265535, 300003, 400003, 465535, 500000, 524291, 999999, 1000000, 1048579, 1999999, 2000000, 7999999, 8000000, 16777215];
  const CARD_FRAMES = [
    ...[...BOUNDARY_CARDS, 16777216, 4294967295].map((card) => ({ type: "E5", card, data: cardBytes(card) })),
    ...[0xe6, 0xe8].flatMap((command) =>
      BOUNDARY_CARDS.map((card) => ({ type: command.toString(16).toUpperCase(), card, data: [0, ...cardBytes(card).slice(1)] })),
    ),
  ];
  const COMMANDS: Record<string, number> = { E5: 0xe5, E6: 0xe6, E8: 0xe8 };

  it.each(CARD_FRAMES)("reads $type card $card once at every station code from 0 to 1023, split at any point", ({ type, card, data }) => {
    const failures: string[] = [];
    let inner = 0;
    for (let code = 0; code < 1024; code++) {
      const frame = received(COMMANDS[type], [code >> 8, code & 0xff, ...data]);
      if (innerFrameAt(frame) > 0) inner++;
      for (let at = 1; at <= frame.length; at++) {
        const { cards, left } = feed(at === frame.length ? [frame] : [frame.slice(0, at), frame.slice(at)]);
        if (cards.flat().length !== 1 || cards.at(-1)![0] !== card || left !== 0) {
          failures.push(`code ${code}, split at ${at}: ${JSON.stringify(cards)}, ${left} left`);
        }
      }
      log.mockClear();
    }
    expect(failures).toEqual([]);
    if ([200003, 524291, 1048579].includes(card)) expect(inner).toBeGreaterThan(0);
  });

  // Their bytes 5 to 8 would be CRC and ETX: 02 E8 03 00 1F 0F 2F 50 03 read as card 3100675.
  it.each(
    [0xd3, 0xe5, 0xe6, 0xe8].flatMap((command) =>
      [0, 1, 2, 3, 4, 5].map((length) => ({
        type: command.toString(16).toUpperCase(),
        length,
        frame: received(command, [0, 0x1f, 0x0f, 0x7a, 0x12].slice(0, length)),
      })),
    ),
  )("reads no card from a $type frame of $length data bytes, logged as damaged", ({ frame }) => {
    const buffer = [...frame];
    expect(reader.parseSiFrames(buffer)).toEqual([]);
    expect(buffer).toEqual([]);
    expect(logged()).toEqual([expect.stringMatching(/^\[SI Frame\] /), "[SI] Dropped a damaged frame"]);
  });

  it("reads exactly the frames hidden in a mebibyte of line noise, in order", () => {
    // A fixed-seed generator (mulberry32), so the noise is the same at every run.
    let seed = 20240521;
    const random = () => {
      seed = (seed + 0x6d2b79f5) | 0;
      let t = Math.imul(seed ^ (seed >>> 15), 1 | seed);
      t = (t + Math.imul(t ^ (t >>> 7), 61 | t)) ^ t;
      return ((t ^ (t >>> 14)) >>> 0) / 2 ** 32;
    };
    const below = (n: number) => Math.floor(random() * n);
    const noise = Array.from({ length: 1 << 20 }, () => below(256));
    // Card numbers that read as they are: SI8 and up (500000 to 2^24 - 1), and four-byte numbers.
    const hidden = Array.from({ length: 200 }, (_, i) => {
      if (i % 2 === 0) {
        const card = 500000 + below(0x1000000 - 500000);
        return { card, frame: received(0xe8, [0, 1, 0x0f, card >> 16, (card >> 8) & 0xff, card & 0xff]) };
      }
      const bytes = [1 + below(255), below(256), below(256), below(256)];
      return { card: bytes.reduce((n, b) => n * 256 + b, 0), frame: received(0xd3, [0, 1, ...bytes]) };
    });
    const points = Array.from({ length: hidden.length }, () => below(noise.length + 1)).sort((a, b) => a - b);
    const stream: number[] = [];
    let from = 0;
    points.forEach((point, i) => {
      stream.push(...noise.slice(from, point), ...hidden[i].frame);
      from = point;
    });
    stream.push(...noise.slice(from));

    const buffer: number[] = [];
    const cards: number[] = [];
    for (let at = 0; at < stream.length; ) {
      const size = 1 + below(2048);
      buffer.push(...stream.slice(at, at + size));
      at += size;
      cards.push(...reader.parseSiFrames(buffer));
    }
    expect(cards).toEqual(hidden.map(({ card }) => card));
  });

  const frame = (command: number, data: number[]) => reader.buildSiFrame(command, data);

  it.each([
    // A series-3 card puts 0x03 among the data; this D3 frame has 0x03 as its low CRC byte.
    { name: "0x03 as a data byte", bytes: () => frame(0xe8, [0, 1, 3, 0x7a, 0x12, 0x01]), cards: [8000001], left: 0 },
    { name: "0x03 as a CRC byte", bytes: () => frame(0xd3, [0, 1, 0, 2, 0x30, 0x56]), cards: [212374], left: 0 },
    { name: "garbage before the frame", bytes: () => [0x11, 0x03, 0xff, 0x2a, ...E8_FRAME], cards: [8000001], left: 0 },
    { name: "two frames", bytes: () => [...E5_CHUNK, ...E8_FRAME], cards: [212345, 8000001], left: 0 },
    { name: "a frame and the head of the next", bytes: () => [...E8_FRAME, ...E5_CHUNK.slice(0, 9)], cards: [8000001], left: 7 },
    { name: "only lead bytes", bytes: () => Array(5).fill(0xff), cards: [], left: 0 },
    { name: "50 bytes without an STX", bytes: () => Array(50).fill(0x11), cards: [], left: 50 },
    { name: "51 bytes without an STX", bytes: () => Array(51).fill(0x11), cards: [], left: 0 },
    { name: "the STX alone", bytes: () => [0x02, 0xd3], cards: [], left: 2 },
    { name: "a card number of 0", bytes: () => frame(0xd3, [0, 1, 0, 0, 0, 0]), cards: [], left: 0 },
    { name: "a short D3", bytes: () => frame(0xd3, [0, 1]), cards: [], left: 0 },
    { name: "a frame of another command", bytes: () => frame(0xf0, [0x4d]), cards: [], left: 0 },
  ])("$name", ({ bytes, cards, left }) => {
    const buffer = bytes();
    expect(reader.parseSiFrames(buffer)).toEqual(cards);
    expect(buffer).toHaveLength(left);
  });

  it("keeps a frame whose length promises more until the rest arrives", () => {
    const whole = frame(0xe5, [0, 1, 0, 2, 0x30, 0x39]);
    const buffer = whole.slice(0, 6);
    for (const byte of whole.slice(6, -1)) {
      buffer.push(byte);
      expect(reader.parseSiFrames(buffer)).toEqual([]);
    }
    buffer.push(0x03);
    expect(reader.parseSiFrames(buffer)).toEqual([212345]);
  });

  it("logs a removed card and a short D3 frame and reads nothing from them", () => {
    const buffer = [...frame(0xe7, [0, 1, 0, 2, 0x30, 0x39]), ...frame(0xd3, [0, 1])];
    expect(reader.parseSiFrames(buffer)).toEqual([]);
    expect(logged()).toEqual([
      "[SI Frame] CMD=0xE7 len=12 data=02 E7 06 00 01 00 02 30 39 54 D3 03",
      "[SI] Card removed",
      "[SI Frame] CMD=0xD3 len=8 data=02 D3 02 00 01 7C 0A 03",
      "[SI] Dropped a damaged frame",
    ]);
  });
});

describe("findSiReaderPort", () => {
  it.each<{ name: string; ports: Record<string, PortInfo>; found?: string; error?: string; line?: string }>([
    {
      name: "no port of a reader's maker",
      ports: { "/dev/ttyS0": plainPort, "/dev/ttyUSB0": usbPort("1659", "8963") },
      error:
        "No SportIdent reader found. Available ports: /dev/ttyS0 (VID=Unknown, PID=Unknown), /dev/ttyUSB0 (VID=1659, PID=8963)",
    },
    { name: "no port at all", ports: {}, error: "No serial ports found" },
    {
      name: "two readers",
      ports: { "/dev/ttyS0": plainPort, "/dev/ttyUSB3": usbPort("1317", "1"), "/dev/ttyUSB0": usbPort("4292", "32778") },
      found: "/dev/ttyUSB3",
      line: "[SI] Found SI reader at /dev/ttyUSB3 (VID=1317, PID=1)",
    },
    {
      name: "a Silicon Labs reader",
      ports: { "/dev/ttyUSB0": usbPort("4292", "32778") },
      found: "/dev/ttyUSB0",
      line: "[SI] Found SI reader at /dev/ttyUSB0 (VID=4292, PID=32778)",
    },
  ])("$name", async ({ ports, found, error, line }) => {
    installSerialStandIn(ports);
    const outcome = reader.findSiReaderPort();
    if (error) {
      await expect(outcome).rejects.toThrow(new Error(error));
    } else {
      await expect(outcome).resolves.toBe(found);
      expect(logged()).toEqual([line]);
    }
  });

  it("passes a failed listing on unchanged", async () => {
    const plugin = installSerialStandIn({});
    plugin.failNext("serial.available_ports", "Failed to list serial ports");
    await expect(reader.findSiReaderPort()).rejects.toBe("Failed to list serial ports");
  });
});

describe("connectSiReader against the serial plugin", () => {
  const PATH = "/dev/ttyUSB0";
  let plugin: SerialStandIn;

  beforeEach(() => {
    vi.useFakeTimers();
    plugin = installSerialStandIn({ "/dev/ttyS0": plainPort, [PATH]: usbPort("4292") });
  });

  // Runs an attempt through the station's 500 ms settling time.
  async function connect(): Promise<void> {
    const attempt = reader.connectSiReader();
    attempt.catch(() => {});
    await vi.advanceTimersByTimeAsync(500);
    return attempt;
  }
  const settle = () => vi.advanceTimersByTimeAsync(0);
  const card = (path: string, data: number[]) => plugin.send("serial://data", { path, data });
  const lost = (path: string) => plugin.send("serial://disconnected", { path });
  const cardsRead = () => logged().filter((l) => l.startsWith("[SI] Card read:"));

  it("opens and prepares the port, sets master mode, waits 500 ms, then listens", async () => {
    const attempt = reader.connectSiReader();
    await vi.advanceTimersByTimeAsync(499);
    expect(plugin.calls.map((c) => c.cmd)).not.toContain("serial.start_listening");
    await vi.advanceTimersByTimeAsync(1);
    await attempt;
    expect(plugin.calls).toEqual([
      { cmd: "serial.available_ports", args: {} },
      {
        cmd: "serial.open",
        args: { path: PATH, baudRate: 38400, dataBits: 8, flowControl: "none", parity: "none", stopBits: 1, timeout: 200 },
      },
      { cmd: "serial.write_dtr", args: { path: PATH, level: true } },
      { cmd: "serial.write_rts", args: { path: PATH, level: true } },
      { cmd: "serial.clear_buffer", args: { path: PATH, buffer: "all" } },
      { cmd: "serial.write_binary", args: { path: PATH, value: [0xff, 0x02, 0xf0, 0x01, 0x4d, 0x6d, 0x0a, 0x03] } },
      { cmd: "event.listen", args: { event: "serial://data" } },
      { cmd: "event.listen", args: { event: "serial://disconnected" } },
      { cmd: "serial.start_listening", args: { path: PATH, size: 1024, timeout: 200 } },
    ]);
    expect(store.getState().connected).toBe(true);
    expect(warn).not.toHaveBeenCalled();
  });

  it.each([
    { cmd: "serial.write_dtr", warning: ["[SI] Failed to set DTR"] },
    { cmd: "serial.write_rts", warning: ["[SI] Failed to set RTS"] },
    { cmd: "serial.clear_buffer", warning: ["[SI] Failed to clear buffer"] },
    { cmd: "serial.write_binary", warning: ["[SI] SetMaster command failed:", "Failed to write to /dev/ttyUSB0: EIO"] },
  ])("warns and goes on when $cmd fails", async ({ cmd, warning }) => {
    plugin.failNext(cmd, "Failed to write to /dev/ttyUSB0: EIO");
    await connect();
    expect(warn.mock.calls).toEqual([warning]);
    expect(store.getState().connected).toBe(true);
  });

  it.each([
    { step: "open", cmd: "serial.open" },
    { step: "start listening", cmd: "serial.start_listening" },
    { step: "subscribe to data", cmd: "event.listen", event: "serial://data" },
    { step: "subscribe to disconnect", cmd: "event.listen", event: "serial://disconnected" },
  ])("fails with the plugin's text when $step fails, subscribed to nothing", async ({ cmd, event }) => {
    plugin.failNext(cmd, "Serial port /dev/ttyUSB0 is not open", (args) => event === undefined || args.event === event);
    await expect(connect()).rejects.toBe("Serial port /dev/ttyUSB0 is not open");
    expect(store.getState().connected).toBe(false);
    expect(plugin.listenerCount("serial://data")).toBe(0);
    expect(plugin.listenerCount("serial://disconnected")).toBe(0);
  });

  it("reads each card once after a failed attempt", async () => {
    plugin.failNext("event.listen", "listen failed", (args) => args.event === "serial://disconnected");
    await expect(connect()).rejects.toBe("listen failed");
    await connect();
    card(PATH, E5_CHUNK);
    await settle();
    expect(cardsRead()).toEqual(["[SI] Card read: 212345"]);
    expect(plugin.written(PATH).slice(2)).toEqual([reader.buildBeepFrame(1)]);
  });

  it("refuses a second connection and changes nothing", async () => {
    await connect();
    const before = plugin.calls.length;
    await expect(connect()).rejects.toThrow(new Error("SI reader already connected"));
    expect(plugin.calls).toHaveLength(before);
    expect(store.getState().connected).toBe(true);
  });

  it("fails with the driver's text when no reader is plugged in", async () => {
    plugin.ports[PATH] = usbPort("1659", "8963");
    await expect(connect()).rejects.toThrow(
      new Error("No SportIdent reader found. Available ports: /dev/ttyS0 (VID=Unknown, PID=Unknown), /dev/ttyUSB0 (VID=1659, PID=8963)"),
    );
    expect(plugin.calls.map((c) => c.cmd)).toEqual(["serial.available_ports"]);
  });

  it("buffers the last card of a chunk and beeps for each", async () => {
    await connect();
    card(PATH, [...E5_CHUNK, ...E8_FRAME]);
    await settle();
    expect(cardsRead()).toEqual(["[SI] Card read: 212345", "[SI] Card read: 8000001"]);
    expect(store.getState().bufferedCard).toBe(8000001);
    expect(plugin.written(PATH).slice(1)).toEqual([reader.buildBeepFrame(1), reader.buildBeepFrame(1)]);
  });

  const beeps = () => plugin.written(PATH).slice(1);
  const dropped = () => logged().filter((l) => l === "[SI] Dropped a damaged frame").length;

  it.each([
    { after: 400, cards: [212345, 8000001] },
    { after: 600, cards: [8000001] },
  ])("reads a partial frame completed after $after ms as cards $cards, with a beep each", async ({ after, cards }) => {
    await connect();
    card(PATH, E5_CHUNK.slice(0, 7));
    await vi.advanceTimersByTimeAsync(after);
    card(PATH, E5_CHUNK.slice(7));
    card(PATH, E8_FRAME);
    await settle();
    expect(cardsRead()).toEqual(cards.map((c) => `[SI] Card read: ${c}`));
    expect(beeps()).toEqual(cards.map(() => reader.buildBeepFrame(1)));
    expect(store.getState().bufferedCard).toBe(8000001);
  });

  it("gives a partial frame up 500 ms after its STX, by a timer, however its rest trickles in", async () => {
    await connect();
    card(PATH, E5_CHUNK.slice(0, 5));
    await vi.advanceTimersByTimeAsync(200);
    card(PATH, E5_CHUNK.slice(5, 8));
    await vi.advanceTimersByTimeAsync(200);
    card(PATH, E5_CHUNK.slice(8, 10));
    await vi.advanceTimersByTimeAsync(99);
    expect(dropped()).toBe(0);
    await vi.advanceTimersByTimeAsync(1);
    expect(dropped()).toBe(1);

    // A damaged frame gets no beep; the whole one after it does.
    const damaged = [...E8_FRAME];
    damaged[10] ^= 0x01;
    card(PATH, [...damaged, ...E8_FRAME]);
    await settle();
    expect(cardsRead()).toEqual(["[SI] Card read: 8000001"]);
    expect(beeps()).toEqual([reader.buildBeepFrame(1)]);
  });

  it("answers with FF 06 when the beep fails", async () => {
    await connect();
    plugin.failNext("serial.write_binary", "Write to /dev/ttyUSB0 timed out");
    card(PATH, E5_CHUNK);
    await settle();
    expect(plugin.written(PATH).slice(1)).toEqual([reader.buildBeepFrame(1), [0xff, 0x06]]);
    expect(store.getState().bufferedCard).toBe(212345);
  });

  // The listener delivers what it reads at once, before its start is answered.
  it.each([
    { while: "the disconnect subscription is made", cmd: "event.listen", event: "serial://disconnected" },
    { while: "listening starts", cmd: "serial.start_listening" },
  ])("reads a frame that arrives while $while whole", async ({ cmd, event }) => {
    const release = plugin.hold(cmd, (args) => event === undefined || args.event === event);
    const attempt = connect();
    await vi.advanceTimersByTimeAsync(500);
    card(PATH, E5_CHUNK.slice(0, 7));
    release();
    await attempt;
    card(PATH, E5_CHUNK.slice(7));
    await settle();
    expect(cardsRead()).toEqual(["[SI] Card read: 212345"]);
  });

  it("takes a port that is lost as listening starts for lost, not connected", async () => {
    const release = plugin.hold("serial.start_listening");
    const attempt = connect();
    await vi.advanceTimersByTimeAsync(500);
    lost(PATH);
    release();
    await attempt;
    expect(logged()).toContain("[SI] Reader disconnected");
    expect(store.getState().connected).toBe(false);
    expect(plugin.listenerCount("serial://data") + plugin.listenerCount("serial://disconnected")).toBe(0);
    await connect();
    expect(store.getState().connected).toBe(true);
  });

  it("ends the connection on the loss of its own port only, keeping the buffered card", async () => {
    const OTHER = "/dev/ttyUSB1";
    await connect();
    card(PATH, E5_CHUNK);
    await settle();
    lost(PATH);
    expect(logged()).toContain("[SI] Reader disconnected");
    expect(store.getState()).toMatchObject({ connected: false, bufferedCard: 212345 });
    expect(plugin.listenerCount("serial://data") + plugin.listenerCount("serial://disconnected")).toBe(0);

    // The reader comes back on another path; a late report of the old one leaves it connected.
    delete plugin.ports[PATH];
    plugin.ports[OTHER] = usbPort("4292");
    await connect();
    lost(PATH);
    expect(store.getState().connected).toBe(true);
    card(OTHER, E8_FRAME);
    await settle();
    expect(store.getState().bufferedCard).toBe(8000001);

    lost(OTHER);
    expect(store.getState().connected).toBe(false);
    await connect();
    expect(store.getState().connected).toBe(true);
  });
});
