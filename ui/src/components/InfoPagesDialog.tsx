// Placeholder of the information pages: their titles only.
import Dialog from "@mui/material/Dialog";
import DialogContent from "@mui/material/DialogContent";
import DialogTitle from "@mui/material/DialogTitle";
import type { InfoPagePayload } from "../api/contracts";
import { translate } from "../text/translations";

export interface InfoPagesDialogProps {
  open: boolean;
  infoPages: InfoPagePayload[];
  onClose: () => void;
}

export function InfoPagesDialog({ open, infoPages, onClose }: InfoPagesDialogProps) {
  return (
    <Dialog open={open} onClose={onClose} fullWidth maxWidth="sm">
      <DialogTitle>{translate("info_pages")}</DialogTitle>
      <DialogContent>
        {infoPages.map((page) => (
          <p key={page.id}>{page.title}</p>
        ))}
      </DialogContent>
    </Dialog>
  );
}
