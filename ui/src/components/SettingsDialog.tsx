// Placeholder of the settings dialog: its button only.
import SettingsIcon from "@mui/icons-material/Settings";
import Button from "@mui/material/Button";
import type { DeviceSettings } from "../api/deviceConfig";
import { translate } from "../text/translations";

export interface SettingsDialogProps {
  onSaved: (settings: DeviceSettings) => void;
  onTextScalePreview: (textScale: number) => void;
  onCancel: () => void;
}

export function SettingsDialog(_: SettingsDialogProps) {
  return (
    <Button variant="outlined" aria-label={translate("open_settings")}>
      <SettingsIcon />
    </Button>
  );
}
