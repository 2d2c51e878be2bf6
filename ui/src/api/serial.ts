// The serial-port plugin as the card-reader driver uses it.
import { invoke, listen, type Unlisten } from "./bridge";

export interface PortInfo {
  type: string;
  vid: string;
  pid: string;
  manufacturer: string;
  product: string;
  serial_number: string;
}

export interface OpenOptions {
  path: string;
  baudRate: number;
  dataBits?: 5 | 6 | 7 | 8;
  flowControl?: "none" | "software" | "hardware";
  parity?: "none" | "odd" | "even";
  stopBits?: 1 | 2;
  timeout?: number;
}

export const availablePorts = () => invoke<Record<string, PortInfo>>("serial.available_ports");
export const openPort = (options: OpenOptions) => invoke<null>("serial.open", { ...options });
export const writeDtr = (path: string, level: boolean) => invoke<null>("serial.write_dtr", { path, level });
export const writeRts = (path: string, level: boolean) => invoke<null>("serial.write_rts", { path, level });
export const clearBuffer = (path: string, buffer: "input" | "output" | "all") =>
  invoke<null>("serial.clear_buffer", { path, buffer });
export const writeBytes = (path: string, value: number[]) => invoke<number>("serial.write_binary", { path, value });
export const startListening = (path: string, size = 1024, timeout = 200) =>
  invoke<null>("serial.start_listening", { path, size, timeout });

export function onData(path: string, handler: (bytes: number[]) => void): Promise<Unlisten> {
  return listen<{ path: string; data: number[] }>("serial://data", (e) => {
    if (e.payload.path === path) handler(e.payload.data);
  });
}

export function onDisconnect(path: string, handler: () => void): Promise<Unlisten> {
  return listen<{ path: string }>("serial://disconnected", (e) => {
    if (e.payload.path === path) handler();
  });
}
