import { create } from "zustand";

export interface SiReaderState {
  connected: boolean;
  // The last card read and not yet taken into the search; it outlives a lost reader.
  bufferedCard: number | null;
  setConnected: (connected: boolean) => void;
  setBufferedCard: (card: number | null) => void;
}

export const useSiReaderStore = create<SiReaderState>()((set) => ({
  connected: false,
  bufferedCard: null,
  setConnected: (connected) => set({ connected }),
  setBufferedCard: (bufferedCard) => set({ bufferedCard }),
}));
