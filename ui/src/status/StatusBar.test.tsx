import { render, screen, waitForElementToBeRemoved, within } from "@testing-library/react";
import userEvent from "@testing-library/user-event";
import { describe, expect, it, vi } from "vitest";
import type { SyncStatus } from "../api/contracts";
import { syncStatus } from "../test/records";
import { StatusBar, type StatusBarProps } from "./StatusBar";
import { localTimeOfDay } from "../test/locale";

const SECONDARY = "rgba(0, 0, 0, 0.6)";
const WARNING = "rgb(237, 108, 2)";
const ERROR = "rgb(211, 47, 47)";

const SYNCED_AT = new Date(Date.UTC(2025, 4, 10, 6, 7, 5));

function props(over: Partial<StatusBarProps> = {}): StatusBarProps {
  return {
    loading: false,
    error: "",
    lastUpdatedAt: SYNCED_AT,
    syncStatus: syncStatus(),
    infoPageCount: 0,
    onInfoClick: () => {},
    ...over,
  };
}

const idle: SyncStatus = { status: "idle", lastSuccessfulSyncAt: null, lastError: null, pendingRegistrations: 0 };

describe("status bar", () => {
  it.each([
    ["loading", { loading: true, lastUpdatedAt: null, syncStatus: idle }, "Kohaliku vahemälu laadimine...", "ootel · 0 ootel", SECONDARY],
    ["never synced", { lastUpdatedAt: null, syncStatus: idle }, "Viimane sünkroonimine: Mitte kunagi", "ootel · 0 ootel", SECONDARY],
    ["online with a time", {}, `Viimane sünkroonimine: ${localTimeOfDay(SYNCED_AT)}`, "ühendatud · 0 ootel", SECONDARY],
    [
      "offline with 3 pending",
      { syncStatus: syncStatus({ status: "offline", lastError: "Sync failed with status 500", pendingRegistrations: 3 }) },
      `Viimane sünkroonimine: ${localTimeOfDay(SYNCED_AT)}`,
      "võrguta · 3 ootel",
      WARNING,
    ],
    ["syncing", { syncStatus: syncStatus({ status: "syncing", pendingRegistrations: 1 }) }, `Viimane sünkroonimine: ${localTimeOfDay(SYNCED_AT)}`, "sünkroonib · 1 ootel", SECONDARY],
  ] as const)("%s", (_name, over, time, status, statusColour) => {
    render(<StatusBar {...props(over)} />);
    expect(screen.getByText(time)).toHaveStyle({ color: SECONDARY });
    expect(screen.getByText(status)).toHaveStyle({ color: statusColour });
    const lastError = "syncStatus" in over ? over.syncStatus.lastError : null;
    if (lastError) expect(screen.getByRole("button", { name: lastError })).toHaveStyle({ color: ERROR });
    else expect(screen.queryByRole("button")).not.toBeInTheDocument();
  });

  it("reads the sync time as Tallinn's time of day", () => {
    render(<StatusBar {...props()} />);
    expect(screen.getByText(/^Viimane sünkroonimine: /)).toHaveTextContent(/^Viimane sünkroonimine: 09\D07\D05$/);
  });

  it("shows the page's error before the sync's, and its details with the sync's detail", async () => {
    const status = syncStatus({ status: "offline", lastError: "Sync failed", lastErrorDetail: "POST /api/sync/device-cycle\n\nResponse body:\nboom" });
    render(<StatusBar {...props({ error: "Võistlejate päring ebaõnnestus.", syncStatus: status })} />);
    expect(screen.queryByText("Sync failed")).not.toBeInTheDocument();
    await userEvent.click(screen.getByRole("button", { name: "Võistlejate päring ebaõnnestus." }));
    const dialog = screen.getByRole("dialog", { name: "Vea üksikasjad" });
    expect(within(dialog).getByText("Võistlejate päring ebaõnnestus.")).toBeInTheDocument();
    expect(dialog.querySelector("pre")?.textContent).toBe("POST /api/sync/device-cycle\n\nResponse body:\nboom");
  });

  it("keeps the details dialog on the current status while it is open", async () => {
    const first = syncStatus({ status: "offline", lastError: "Sync failed with status 500", lastErrorDetail: "first detail" });
    const { rerender } = render(<StatusBar {...props({ syncStatus: first })} />);
    await userEvent.click(screen.getByRole("button", { name: "Sync failed with status 500" }));
    const dialog = screen.getByRole("dialog", { name: "Vea üksikasjad" });

    rerender(<StatusBar {...props({ syncStatus: syncStatus({ status: "offline", lastError: "JSON parse error: x", lastErrorDetail: null }) })} />);
    expect(within(dialog).getByText("JSON parse error: x")).toBeInTheDocument();
    expect(dialog.querySelector("pre")).toBeNull();

    rerender(<StatusBar {...props({ syncStatus: syncStatus({ lastErrorDetail: "kept detail" }) })} />);
    expect(screen.getByRole("dialog", { name: "Vea üksikasjad" })).toBe(dialog);
    expect(within(dialog).queryByText("JSON parse error: x")).not.toBeInTheDocument();
    expect(dialog.querySelector("pre")?.textContent).toBe("kept detail");

    await userEvent.click(within(dialog).getByRole("button", { name: "Sulge" }));
    await waitForElementToBeRemoved(dialog);
  });

  it("offers the information pages only when there are some", async () => {
    const onInfoClick = vi.fn();
    const { rerender } = render(<StatusBar {...props({ onInfoClick })} />);
    expect(screen.queryByRole("button", { name: "Infolehed" })).not.toBeInTheDocument();
    rerender(<StatusBar {...props({ onInfoClick, infoPageCount: 2 })} />);
    await userEvent.click(screen.getByRole("button", { name: "Infolehed" }));
    expect(onInfoClick).toHaveBeenCalledTimes(1);
  });
});
