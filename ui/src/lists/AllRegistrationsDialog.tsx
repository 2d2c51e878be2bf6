import CloseIcon from "@mui/icons-material/Close";
import Alert from "@mui/material/Alert";
import Box from "@mui/material/Box";
import CircularProgress from "@mui/material/CircularProgress";
import DialogContent from "@mui/material/DialogContent";
import DialogTitle from "@mui/material/DialogTitle";
import IconButton from "@mui/material/IconButton";
import Table from "@mui/material/Table";
import TableBody from "@mui/material/TableBody";
import TableCell from "@mui/material/TableCell";
import TableContainer from "@mui/material/TableContainer";
import TableHead from "@mui/material/TableHead";
import TableRow from "@mui/material/TableRow";
import Typography from "@mui/material/Typography";
import { useEffect, useId, useState } from "react";
import type { AllRegistrationRow } from "../api/contracts";
import { desktopGetAllRegistrations } from "../api/desktopApi";
import { translate } from "../text/translations";
import { DeskDialog } from "../kit/DeskDialog";
import { formatEuro } from "../kit/format";
import { formatRegistrationTime } from "./registrationTime";

export interface AllRegistrationsDialogProps {
  open: boolean;
  eventId: string;
  onClose: () => void;
  onSelectCompetitor: (competitorId: string) => void;
}

const COLUMNS = [
  ["index_column", "right"],
  ["reg_time", "left"],
  ["kav_code", "left"],
  ["first_name", "left"],
  ["last_name", "left"],
  ["course", "left"],
  ["paid_price", "right"],
] as const;

// Loads the event's registrations each time it opens; what it loaded stays while it is closed.
export function AllRegistrationsDialog({ open, eventId, onClose, onSelectCompetitor }: AllRegistrationsDialogProps) {
  const titleId = useId();
  const [rows, setRows] = useState<AllRegistrationRow[]>([]);
  const [loading, setLoading] = useState(true);
  const [error, setError] = useState("");

  useEffect(() => {
    if (!open) return;
    if (!eventId) {
      // No event, no registrations: an empty list rather than a load that never ends.
      setRows([]);
      setLoading(false);
      setError("");
      return;
    }
    // Closing or another event drops this load's answer unseen.
    let current = true;
    setLoading(true);
    setError("");
    desktopGetAllRegistrations(eventId).then(
      (answer) => {
        if (!current) return;
        setRows(answer);
        setLoading(false);
      },
      () => {
        if (!current) return;
        setError(translate("failed_load_all_registrations"));
        setLoading(false);
      },
    );
    return () => {
      current = false;
    };
  }, [open, eventId]);

  const choose = (competitorId: string) => {
    onClose();
    onSelectCompetitor(competitorId);
  };

  return (
    <DeskDialog open={open} onClose={onClose} fullScreen aria-labelledby={titleId}>
      <DialogTitle
        id={`${titleId}-row`}
        sx={{ display: "flex", alignItems: "center", justifyContent: "space-between", py: "12px" }}
      >
        <Typography id={titleId} component="span" sx={{ fontSize: "1.25rem", fontWeight: 500 }}>
          {translate("registered_competitors", { count: rows.length })}
        </Typography>
        <IconButton aria-label={translate("close")} onClick={onClose}>
          <CloseIcon />
        </IconButton>
      </DialogTitle>
      <DialogContent sx={{ p: 0 }}>
        {loading ? (
          <Box sx={{ display: "flex", justifyContent: "center", py: 4 }}>
            <CircularProgress />
          </Box>
        ) : error ? (
          <Alert severity="error" sx={{ m: 2 }}>
            {error}
          </Alert>
        ) : (
          <TableContainer sx={{ maxHeight: "100%" }}>
            <Table stickyHeader size="small">
              <TableHead>
                <TableRow>
                  {COLUMNS.map(([key, align]) => (
                    <TableCell key={key} align={align}>
                      {translate(key)}
                    </TableCell>
                  ))}
                </TableRow>
              </TableHead>
              <TableBody>
                {rows.map((row, position) => (
                  <TableRow
                    key={row.registrationId}
                    hover
                    onClick={() => choose(row.competitorId)}
                    sx={{ cursor: "pointer" }}
                  >
                    <TableCell align="right">{rows.length - position}</TableCell>
                    <TableCell>{formatRegistrationTime(row.createdAtDevice)}</TableCell>
                    <TableCell>{row.kavNumber}</TableCell>
                    <TableCell>{row.firstName}</TableCell>
                    <TableCell>{row.lastName}</TableCell>
                    <TableCell>{row.courseName}</TableCell>
                    <TableCell align="right">{formatEuro(row.paidPriceCents)}</TableCell>
                  </TableRow>
                ))}
              </TableBody>
            </Table>
          </TableContainer>
        )}
      </DialogContent>
    </DeskDialog>
  );
}
