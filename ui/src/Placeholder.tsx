import { useEffect, useState } from "react";
import { invoke, listen } from "./api/bridge";

interface SyncStatus {
  status: string;
  lastSuccessfulSyncAt: string | null;
  lastError: string | null;
  pendingRegistrations: number;
}

// Stands in for the desk screen: shows that the page runs and what the sync status is.
export function Placeholder() {
  const [status, setStatus] = useState<SyncStatus | null>(null);
  useEffect(() => {
    let stop: (() => void) | undefined;
    let live = true;
    invoke<SyncStatus>("desktop_get_sync_status").then((s) => live && setStatus(s), () => {});
    listen<SyncStatus>("desktop://sync-status", (e) => setStatus(e.payload)).then(
      (unlisten) => (live ? (stop = unlisten) : unlisten()),
      () => {},
    );
    return () => {
      live = false;
      stop?.();
    };
  }, []);
  return (
    <main style={{ fontFamily: "sans-serif", padding: 24, color: "#212121" }}>
      <h1 style={{ fontWeight: 500 }}>Quillonda</h1>
      <p data-testid="sync-status">{status ? status.status : "…"}</p>
    </main>
  );
}
