// The desk's settings: text size with a live preview, the card reader, and behind a collapsed
// section the portal address and key (written once), a forced sync and a register refresh.
import ExpandMoreIcon from "@mui/icons-material/ExpandMore";
import SettingsIcon from "@mui/icons-material/Settings";
import SyncIcon from "@mui/icons-material/Sync";
import UsbIcon from "@mui/icons-material/Usb";
import Accordion from "@mui/material/Accordion";
import AccordionDetails from "@mui/material/AccordionDetails";
import AccordionSummary from "@mui/material/AccordionSummary";
import Alert from "@mui/material/Alert";
import Box from "@mui/material/Box";
import Button from "@mui/material/Button";
import CircularProgress from "@mui/material/CircularProgress";
import DialogActions from "@mui/material/DialogActions";
import DialogContent from "@mui/material/DialogContent";
import DialogTitle from "@mui/material/DialogTitle";
import Slider from "@mui/material/Slider";
import Stack from "@mui/material/Stack";
import TextField from "@mui/material/TextField";
import Typography from "@mui/material/Typography";
import { memo, useEffect, useRef, useState, type ReactNode } from "react";
import { desktopForceSync, desktopRefreshCompetitors } from "../api/desktopApi";
import {
  DEFAULT_TEXT_SCALE,
  MAX_TEXT_SCALE,
  MIN_TEXT_SCALE,
  TEXT_SCALE_STEP,
  loadDeviceConfig,
  saveDeviceConfig,
  type DeviceSettings,
} from "../api/deviceConfig";
import { connectSiReader } from "../reader/siReader";
import { useSiReaderStore } from "../reader/siReaderStore";
import { translate, type TranslationKey } from "../text/translations";
import { DeskDialog } from "../kit/DeskDialog";
import { WaitingButton } from "../kit/WaitingButton";
import { isPortalAddress } from "../status/webAddress";

export const BUILD_NUMBER: string = __QUILLONDA_BUILD__;

export interface SettingsDialogProps {
  onSaved: (settings: DeviceSettings) => void;
  onTextScalePreview: (scale: number) => void;
  onCancel: () => void;
}

const PORTAL_PLACEHOLDER = "https://portaal.example.ee";

const scaleText = (scale: number) => `${scale.toFixed(1)}x`;

function failureText(failure: unknown, fallback: TranslationKey): string {
  return failure instanceof Error ? failure.message : translate(fallback);
}

// The reader's own words for a failed connection: the driver's and the serial plugin's texts.
function readerFailureText(failure: unknown): string {
  let text: string | undefined;
  if (failure instanceof Error) text = failure.message;
  else if (typeof failure === "string") text = failure;
  else text = JSON.stringify(failure);
  return text || translate("si_connect_failed");
}

function ReaderStatus({ result, connected }: { result: string; connected: boolean }) {
  if (!result) return null;
  const [text, ok] = connected ? [translate("si_connected"), true] : [result, result === "OK"];
  return <ResultText ok={ok}>{text}</ResultText>;
}

// Beside its button while there is room for a few words, else under it; a long path or port list
// wraps wherever it must.
function ResultText({ ok, children }: { ok: boolean; children: ReactNode }) {
  return (
    <Typography variant="body2" color={ok ? "success.main" : "error"} sx={{ flex: "1 1 12rem", minWidth: 0, overflowWrap: "anywhere" }}>
      {children}
    </Typography>
  );
}

// A side action of the dialog: its button is disabled only while its own operation runs.
function SideAction(props: {
  label: string;
  icon: ReactNode;
  running: boolean;
  disabled?: boolean;
  onClick: () => void;
  children?: ReactNode;
}) {
  return (
    <Box sx={{ display: "flex", flexWrap: "wrap", alignItems: "center", gap: 2 }}>
      <Button
        variant="outlined"
        sx={{ flexShrink: 0, whiteSpace: "nowrap" }}
        startIcon={props.running ? <CircularProgress size={16} /> : props.icon}
        disabled={props.running || props.disabled}
        onClick={props.onClick}
      >
        {props.label}
      </Button>
      {props.children}
    </Box>
  );
}

export const SettingsDialog = memo(function SettingsDialog({ onSaved, onTextScalePreview, onCancel }: SettingsDialogProps) {
  const [open, setOpen] = useState(false);
  const [portalBaseUrl, setPortalBaseUrl] = useState("");
  const [apiKey, setApiKey] = useState("");
  const [textScale, setTextScale] = useState(DEFAULT_TEXT_SCALE);
  const [loading, setLoading] = useState(false);
  const [saving, setSaving] = useState(false);
  const [error, setError] = useState("");
  const [addressLocked, setAddressLocked] = useState(false);
  const [keyLocked, setKeyLocked] = useState(false);
  const [systemOpen, setSystemOpen] = useState(false);
  const [syncing, setSyncing] = useState(false);
  const [syncResult, setSyncResult] = useState("");
  const [refreshing, setRefreshing] = useState(false);
  const [refreshResult, setRefreshResult] = useState("");
  const [connecting, setConnecting] = useState(false);
  const [readerResult, setReaderResult] = useState("");
  const connected = useSiReaderStore((s) => s.connected);

  // Each opening and each closing starts a new showing; a load only applies to its own.
  const showing = useRef(0);
  useEffect(
    () => () => {
      showing.current++;
    },
    [],
  );

  const take = (settings: DeviceSettings) => {
    setPortalBaseUrl(settings.portalBaseUrl);
    setApiKey(settings.apiKey);
    setTextScale(settings.textScale);
    setAddressLocked(settings.portalBaseUrl !== "");
    setKeyLocked(settings.apiKey !== "");
  };

  const openDialog = async () => {
    const mine = ++showing.current;
    setOpen(true);
    setSystemOpen(false);
    setLoading(true);
    setError("");
    try {
      const settings = await loadDeviceConfig();
      if (showing.current !== mine) return;
      take(settings);
    } catch (failure) {
      if (showing.current !== mine) return;
      setError(failureText(failure, "failed_load_settings"));
    }
    setLoading(false);
  };

  const cancel = () => {
    showing.current++;
    setOpen(false);
    setSyncResult("");
    onCancel();
  };

  const save = async () => {
    const wasComplete = addressLocked && keyLocked;
    setSaving(true);
    setError("");
    try {
      const settings = await saveDeviceConfig({ portalBaseUrl, apiKey, textScale });
      take(settings);
      showing.current++;
      setOpen(false);
      onSaved(settings);
      // A desk that has just been given its portal fetches its events now rather than after the
      // sync loop's back-off; the status bar shows how that goes.
      if (!wasComplete && settings.portalBaseUrl && settings.apiKey) desktopForceSync().catch(() => {});
    } catch (failure) {
      setError(failureText(failure, "failed_save_settings"));
    } finally {
      setSaving(false);
    }
  };

  // Force sync and refresh: each tells only whether it went through, in its own fixed words.
  const sideCommand =
    (
      run: () => Promise<void>,
      setRunning: (on: boolean) => void,
      setResult: (text: string) => void,
      ok: TranslationKey,
      failed: TranslationKey,
    ) =>
    async () => {
      setRunning(true);
      setResult("");
      try {
        await run();
        setResult(translate(ok));
      } catch {
        setResult(translate(failed));
      }
      setRunning(false);
    };
  const forceSync = sideCommand(desktopForceSync, setSyncing, setSyncResult, "force_sync_success", "force_sync_failed");
  const refresh = sideCommand(
    desktopRefreshCompetitors,
    setRefreshing,
    setRefreshResult,
    "refresh_competitors_success",
    "refresh_competitors_failed",
  );

  const connect = async () => {
    setConnecting(true);
    setReaderResult("");
    try {
      await connectSiReader();
      setReaderResult("OK");
    } catch (failure) {
      console.error("SI connect error:", failure);
      setReaderResult(readerFailureText(failure));
    }
    setConnecting(false);
  };

  const addressInvalid = !addressLocked && portalBaseUrl.trim() !== "" && !isPortalAddress(portalBaseUrl);
  const saveDisabled =
    loading ||
    saving ||
    (!addressLocked && (portalBaseUrl.trim() === "" || addressInvalid)) ||
    (!keyLocked && apiKey.trim() === "");
  const lockedHelper = translate("settings_locked_helper");

  return (
    <>
      <Button variant="outlined" aria-label={translate("open_settings")} onClick={openDialog}>
        <SettingsIcon />
      </Button>
      <DeskDialog
        open={open}
        fullWidth
        maxWidth="sm"
        onClose={() => {
          if (!saving) cancel();
        }}
      >
        <DialogTitle>{translate("settings")}</DialogTitle>
        <DialogContent>
          <Stack spacing={2}>
            {error && <Alert severity="error">{error}</Alert>}
            {loading ? (
              <Box sx={{ display: "flex", justifyContent: "center" }}>
                <CircularProgress size={28} />
              </Box>
            ) : (
              <>
                <Box>
                  <Typography id="settings-text-size">
                    {translate("text_size")}: {scaleText(textScale)}
                  </Typography>
                  <Slider
                    aria-labelledby="settings-text-size"
                    min={MIN_TEXT_SCALE}
                    max={MAX_TEXT_SCALE}
                    step={TEXT_SCALE_STEP}
                    marks
                    value={textScale}
                    valueLabelDisplay="auto"
                    valueLabelFormat={scaleText}
                    onChange={(_, value) => {
                      const scale = Array.isArray(value) ? value[0] : value;
                      setTextScale(scale);
                      onTextScalePreview(scale);
                    }}
                  />
                </Box>
                <SideAction
                  label={translate("si_connect")}
                  icon={<UsbIcon />}
                  running={connecting}
                  disabled={connected}
                  onClick={connect}
                >
                  <ReaderStatus result={readerResult} connected={connected} />
                </SideAction>
                <Accordion
                  expanded={systemOpen}
                  onChange={(_, expanded) => setSystemOpen(expanded)}
                  elevation={0}
                  disableGutters
                  slotProps={{ transition: { unmountOnExit: true } }}
                  sx={{ "&::before": { display: "none" } }}
                >
                  <AccordionSummary expandIcon={<ExpandMoreIcon />}>
                    <Typography>{translate("system_settings")}</Typography>
                  </AccordionSummary>
                  <AccordionDetails>
                    <Stack spacing={2}>
                      <TextField
                        fullWidth
                        label={translate("portal_url")}
                        placeholder={PORTAL_PLACEHOLDER}
                        value={portalBaseUrl}
                        disabled={addressLocked}
                        autoFocus={!addressLocked}
                        error={addressInvalid}
                        helperText={addressLocked ? lockedHelper : addressInvalid ? translate("portal_url_invalid") : undefined}
                        onChange={(e) => setPortalBaseUrl(e.target.value)}
                      />
                      <TextField
                        fullWidth
                        type="password"
                        autoComplete="off"
                        label={translate("api_key")}
                        value={apiKey}
                        disabled={keyLocked}
                        helperText={keyLocked ? lockedHelper : undefined}
                        onChange={(e) => setApiKey(e.target.value)}
                      />
                      <SideAction label={translate("force_sync")} icon={<SyncIcon />} running={syncing} onClick={forceSync}>
                        {syncResult && (
                          <ResultText ok={syncResult === translate("force_sync_success")}>{syncResult}</ResultText>
                        )}
                      </SideAction>
                      <SideAction
                        label={translate("refresh_competitors")}
                        icon={<SyncIcon />}
                        running={refreshing}
                        onClick={refresh}
                      >
                        {refreshResult && (
                          <ResultText ok={refreshResult === translate("refresh_competitors_success")}>
                            {refreshResult}
                          </ResultText>
                        )}
                      </SideAction>
                      <Typography variant="caption" color="text.disabled">
                        Build: #{BUILD_NUMBER}
                      </Typography>
                    </Stack>
                  </AccordionDetails>
                </Accordion>
              </>
            )}
          </Stack>
        </DialogContent>
        <DialogActions>
          <Button disabled={saving} onClick={cancel}>
            {translate("cancel")}
          </Button>
          <WaitingButton variant="contained" waiting={saving} disabled={saveDisabled} onClick={save}>
            {translate("save")}
          </WaitingButton>
        </DialogActions>
      </DeskDialog>
    </>
  );
});
