import { fireEvent, render, screen, waitFor, waitForElementToBeRemoved, within } from "@testing-library/react";
import userEvent from "@testing-library/user-event";
import { afterEach, beforeEach, describe, expect, it, vi } from "vitest";
import type { DeviceConfig } from "../api/contracts";
import type { PortInfo } from "../api/serial";
import { installFakeBridge, settle, type FakeBridge } from "../test/fakeBridge";
import { installSerialStandIn, usbPort } from "../test/serialStandIn";
import type { SettingsDialogProps } from "./SettingsDialog";

const SUCCESS = "rgb(46, 125, 50)";
const ERROR = "rgb(211, 47, 47)";
const URL = "https://portaal.example.ee";

// A fresh dialog module each test, with the card-reader driver and store it uses: the driver
// keeps its port for the life of the page, and so does the shared init_db.
let Dialog: typeof import("./SettingsDialog").SettingsDialog;
let user: ReturnType<typeof userEvent.setup>;
let props: { [K in keyof SettingsDialogProps]: ReturnType<typeof vi.fn> };

beforeEach(async () => {
  vi.resetModules();
  Dialog = (await import("./SettingsDialog")).SettingsDialog;
  user = userEvent.setup({ delay: null });
  props = { onSaved: vi.fn(), onTextScalePreview: vi.fn(), onCancel: vi.fn() };
});

afterEach(() => vi.restoreAllMocks());

const renderDialog = () => render(<Dialog {...(props as unknown as SettingsDialogProps)} />);
const dialog = () => screen.getByRole("dialog");
const inDialog = () => within(dialog());
const button = (name: string | RegExp) => inDialog().getByRole("button", { name });
const addressField = () => inDialog().getByRole("textbox", { name: "Portaali URL" });
const keyField = () => inDialog().getByLabelText("API võti");
const saveButton = () => button("Salvesta");

async function openWith(native: FakeBridge, stored: DeviceConfig) {
  await user.click(screen.getByRole("button", { name: "Ava seaded" }));
  if (native.pending("init_db").length) await native.answer("init_db");
  await native.answer("get_device_config", stored);
  await user.click(button("Süsteemi seaded"));
}

async function closing(action: () => Promise<unknown>) {
  const shown = dialog();
  await action();
  await waitForElementToBeRemoved(shown);
}

// MUI in jsdom is slow, and the page tests run beside the native build's.
describe("settings", { timeout: 20000 }, () => {
  let native: FakeBridge;
  beforeEach(() => {
    native = installFakeBridge();
  });

  it("takes address and key once on a new desk, then locks them and asks the portal at once", async () => {
    renderDialog();
    await user.click(screen.getByRole("button", { name: "Ava seaded" }));
    expect(inDialog().getByRole("progressbar")).toBeInTheDocument();
    await native.answer("init_db");
    await native.answer("get_device_config", {});
    await user.click(button("Süsteemi seaded"));
    expect(addressField()).toHaveFocus();
    expect(addressField()).toHaveValue("");
    expect(keyField()).toHaveAttribute("type", "password");
    expect(inDialog().getByText("Build: #dev")).toBeInTheDocument();

    // The text size alone cannot be saved before the portal address and key are given.
    expect(saveButton()).toBeDisabled();
    await user.click(addressField());
    await user.paste(` ${URL}/ `);
    expect(saveButton()).toBeDisabled();
    await user.type(keyField(), "   ");
    expect(saveButton()).toBeDisabled();
    await user.type(keyField(), "key-1");
    expect(saveButton()).toBeEnabled();

    await user.click(saveButton());
    await native.answer("get_device_config", {});
    expect(native.pending("set_device_config").map((c) => c.json)).toEqual([
      '{"key":"textScale","value":"1.5"}',
      `{"key":"portalBaseUrl","value":"${URL}"}`,
      '{"key":"apiKey","value":"key-1"}',
    ]);
    // While the writes wait, nothing reads them back and the screen does not reload; the button
    // waits as the registration dialog's does.
    await settle();
    expect(native.commands().at(-1)).toBe("set_device_config");
    expect(within(saveButton()).getByRole("progressbar")).toBeInTheDocument();
    expect(saveButton()).toBeDisabled();
    expect(props.onSaved).not.toHaveBeenCalled();
    for (const write of native.pending("set_device_config")) await write.resolve();
    const stored = { portalBaseUrl: URL, apiKey: "key-1", textScale: "1.5" };
    await closing(() => native.answer("get_device_config", stored));
    expect(props.onSaved).toHaveBeenCalledExactlyOnceWith({ portalBaseUrl: URL, apiKey: "key-1", textScale: 1.5 });
    // One forced sync, sent after the screen heard of the save; its outcome is not shown here.
    expect(native.sent("desktop_force_sync")).toHaveLength(1);
    expect(native.commands().indexOf("desktop_force_sync")).toBe(native.commands().length - 1);
    await native.fail("desktop_force_sync", "Portal unreachable");

    await openWith(native, stored);
    expect(addressField()).toBeDisabled();
    expect(addressField()).toHaveValue(URL);
    expect(keyField()).toBeDisabled();
    expect(keyField()).toHaveValue("key-1");
    expect(inDialog().getAllByText("See väli on pärast esmast salvestamist lukustatud.")).toHaveLength(2);
    expect(inDialog().queryByText("Sünkroonimine ebaõnnestus.")).not.toBeInTheDocument();
    expect(saveButton()).toBeEnabled();

    // A later save of the text size alone asks the portal nothing.
    await user.click(saveButton());
    await native.answer("get_device_config", stored);
    await native.answer("set_device_config");
    await closing(() => native.answer("get_device_config", stored));
    await settle();
    expect(native.sent("desktop_force_sync")).toHaveLength(1);
  });

  it.each([
    { address: URL, ok: true },
    { address: "HTTP://portaal.example.ee/api/", ok: true },
    { address: `  ${URL}//  `, ok: true },
    { address: "https://portaal.example.ee:8443/desk/v1", ok: true },
    { address: "http://127.0.0.1:5000", ok: true },
    { address: "portaal.example.ee", ok: false },
    { address: "ftp://portaal.example.ee", ok: false },
    { address: "https://", ok: false },
    { address: "https:///desk", ok: false },
    { address: "https://portaal.example.ee/?device=1", ok: false },
    { address: "https://portaal.example.ee#top", ok: false },
    { address: "https://portaal example.ee", ok: false },
    { address: "javascript:alert(1)", ok: false },
    { address: "http://user@portaal.example.ee", ok: false },
  ])("an address of $address can be saved: $ok", async ({ address, ok }) => {
    renderDialog();
    await openWith(native, {});
    await user.type(keyField(), "key-1");
    fireEvent.change(addressField(), { target: { value: address } });
    expect(saveButton()).toHaveProperty("disabled", !ok);
    expect(addressField()).toHaveAttribute("aria-invalid", String(!ok));
    // The reason is told under the field.
    expect(addressField()).toHaveAccessibleDescription(ok ? "" : "Aadress peab olema kujul https://host[:port][/tee]");
  });

  it("previews a moved text size, and a cancel saves nothing and closes", async () => {
    renderDialog();
    await openWith(native, { portalBaseUrl: URL, apiKey: "k", textScale: "2" });
    expect(inDialog().getByText("Teksti suurus: 2.0x")).toBeInTheDocument();
    // The scale loaded at the opening is not previewed.
    expect(props.onTextScalePreview).not.toHaveBeenCalled();

    const slider = inDialog().getByRole("slider");
    slider.focus();
    await user.keyboard("{ArrowRight}");
    expect(props.onTextScalePreview).toHaveBeenLastCalledWith(2.1);
    expect(inDialog().getByText("Teksti suurus: 2.1x")).toBeInTheDocument();
    await user.keyboard("{End}{ArrowRight}");
    expect(props.onTextScalePreview).toHaveBeenLastCalledWith(2.5);
    await user.keyboard("{Home}{ArrowLeft}");
    expect(props.onTextScalePreview).toHaveBeenLastCalledWith(1);
    expect(inDialog().getByText("Teksti suurus: 1.0x")).toBeInTheDocument();

    await closing(() => user.keyboard("{Escape}"));
    expect(props.onCancel).toHaveBeenCalledOnce();
    expect(native.sent("set_device_config")).toHaveLength(0);
    expect(props.onSaved).not.toHaveBeenCalled();
  });

  it("shows the fixed outcome texts of a forced sync and a refresh; a cancel clears only the sync's", async () => {
    renderDialog();
    await openWith(native, { portalBaseUrl: URL, apiKey: "k" });
    await user.click(button("Sünkrooni kohe"));
    await user.click(button("Värskenda võistlejaid"));
    // Each runs on its own: only its own button waits.
    expect(button("Sünkrooni kohe")).toBeDisabled();
    expect(button("Värskenda võistlejaid")).toBeDisabled();
    expect(saveButton()).toBeEnabled();
    await native.fail("desktop_force_sync", "Sync already running at the portal");
    expect(button("Sünkrooni kohe")).toBeEnabled();
    expect(inDialog().getByText("Sünkroonimine ebaõnnestus.")).toHaveStyle({ color: ERROR });
    await native.answer("desktop_refresh_competitors");
    expect(inDialog().getByText("Võistlejate värskendamine õnnestus.")).toHaveStyle({ color: SUCCESS });

    await user.click(button("Sünkrooni kohe"));
    await native.answer("desktop_force_sync");
    expect(inDialog().getByText("Sünkroonimine õnnestus.")).toHaveStyle({ color: SUCCESS });
    await user.click(button("Värskenda võistlejaid"));
    await native.fail("desktop_refresh_competitors", "HTTP 500");
    expect(inDialog().getByText("Võistlejate värskendamine ebaõnnestus.")).toHaveStyle({ color: ERROR });

    await closing(() => user.click(button("Loobu")));
    await openWith(native, { portalBaseUrl: URL, apiKey: "k" });
    expect(inDialog().queryByText(/^Sünkroonimine/)).not.toBeInTheDocument();
    expect(inDialog().getByText("Võistlejate värskendamine ebaõnnestus.")).toBeInTheDocument();
  });

  it("keeps the fields and locks after a failed load, and the entry after a failed save", async () => {
    renderDialog();
    await openWith(native, { portalBaseUrl: URL, apiKey: "k", textScale: "1.8" });
    await closing(() => user.click(button("Loobu")));

    await user.click(screen.getByRole("button", { name: "Ava seaded" }));
    await native.fail("get_device_config", "Database is not initialized");
    expect(inDialog().getByRole("alert")).toHaveTextContent("Seadete laadimine ebaõnnestus.");
    expect(inDialog().getByText("Teksti suurus: 1.8x")).toBeInTheDocument();
    await user.click(button("Süsteemi seaded"));
    expect(addressField()).toBeDisabled();
    expect(addressField()).toHaveValue(URL);

    await user.click(saveButton());
    await native.answer("get_device_config", { portalBaseUrl: URL, apiKey: "k" });
    await native.fail("set_device_config", "database is locked");
    expect(inDialog().getByRole("alert")).toHaveTextContent("Seadete salvestamine ebaõnnestus.");
    expect(inDialog().getByText("Teksti suurus: 1.8x")).toBeInTheDocument();
    expect(props.onSaved).not.toHaveBeenCalled();
  });

  it("drops a load that ends after its dialog was closed", async () => {
    renderDialog();
    await user.click(screen.getByRole("button", { name: "Ava seaded" }));
    await closing(() => user.keyboard("{Escape}"));
    await user.click(screen.getByRole("button", { name: "Ava seaded" }));
    await native.answer("init_db");
    const [late, current] = native.pending("get_device_config");
    await current.resolve({ portalBaseUrl: URL, apiKey: "k", textScale: "2.2" });
    await late.resolve({ textScale: "1.1" });
    expect(inDialog().getByText("Teksti suurus: 2.2x")).toBeInTheDocument();
    await user.click(button("Süsteemi seaded"));
    expect(addressField()).toHaveValue(URL);
  });
});

describe("card reader", { timeout: 20000 }, () => {
  const reader = "/dev/ttyUSB0";
  let errors: ReturnType<typeof vi.spyOn>;
  beforeEach(() => {
    vi.spyOn(console, "log").mockImplementation(() => {});
    errors = vi.spyOn(console, "error").mockImplementation(() => {});
  });

  const connectButton = () => button("Ühenda SI lugejaga");
  const open = async () => {
    await user.click(screen.getByRole("button", { name: "Ava seaded" }));
    await waitFor(() => expect(connectButton()).toBeInTheDocument());
  };

  it.each<{ what: string; ports: Record<string, PortInfo>; fail: string | null; text: string }>([
    { what: "no serial port", ports: {}, fail: null, text: "No serial ports found" },
    { what: "a port that will not open", ports: { [reader]: usbPort("4292") }, fail: "Permission denied", text: "Permission denied" },
    { what: "a failure without words", ports: { [reader]: usbPort("4292") }, fail: "", text: "SI lugeja ühendamine ebaõnnestus" },
  ])("shows the failure's own text for $what and lets the operator try again", async ({ ports, fail, text }) => {
    const serial = installSerialStandIn(ports);
    if (fail !== null) serial.failNext("serial.open", fail);
    renderDialog();
    await open();
    await user.click(connectButton());
    expect(await inDialog().findByText(text)).toHaveStyle({ color: ERROR });
    expect(connectButton()).toBeEnabled();
    expect(errors).toHaveBeenCalledWith("SI connect error:", expect.anything());
  });

  it("waits out a connection across a closing, says connected, and offers the button again once the reader is lost", async () => {
    const serial = installSerialStandIn({ [reader]: usbPort("4292") });
    const release = serial.hold("serial.open");
    renderDialog();
    await open();
    await user.click(connectButton());
    expect(connectButton()).toBeDisabled();
    expect(inDialog().getAllByRole("progressbar")).toHaveLength(1);
    await closing(() => user.click(button("Loobu")));
    await open();
    expect(connectButton()).toBeDisabled();

    release();
    expect(await inDialog().findByText("SI lugeja ühendatud", {}, { timeout: 2000 })).toHaveStyle({ color: SUCCESS });
    expect(connectButton()).toBeDisabled();
    expect(serial.calls.filter((c) => c.cmd === "serial.open")).toHaveLength(1);

    serial.send("serial://disconnected", { path: reader });
    await waitFor(() => expect(connectButton()).toBeEnabled());
    expect(inDialog().getByText("OK")).toHaveStyle({ color: SUCCESS });
    expect(inDialog().queryByText("SI lugeja ühendatud")).not.toBeInTheDocument();
  });
});
