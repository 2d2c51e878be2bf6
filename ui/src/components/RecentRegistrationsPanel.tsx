import ExpandMoreIcon from "@mui/icons-material/ExpandMore";
import Accordion from "@mui/material/Accordion";
import AccordionDetails from "@mui/material/AccordionDetails";
import AccordionSummary from "@mui/material/AccordionSummary";
import Box from "@mui/material/Box";
import ButtonBase from "@mui/material/ButtonBase";
import Link from "@mui/material/Link";
import Typography from "@mui/material/Typography";
import { useEffect, useRef, useState, type ReactNode } from "react";
import type { RecentRegistration } from "../api/contracts";
import { translate } from "../text/translations";
import { AllRegistrationsDialog } from "./AllRegistrationsDialog";
import { formatEuro } from "./format";
import { formatRegistrationTime } from "./registrationTime";
import { runningTotal } from "./runningTotal";

export interface RecentRegistrationsPanelProps {
  registrations: RecentRegistration[];
  loading: boolean;
  eventId: string;
  onSelectRegistration: (competitorId: string) => void;
  onOpenCompetitor: (competitorId: string) => void;
}

const TOTAL_COUNTS = [2, 3, 4];

function PanelNote({ children }: { children: ReactNode }) {
  return (
    <Typography variant="body2" color="text.secondary" sx={{ p: "12px" }}>
      {children}
    </Typography>
  );
}

function TotalRow({ label, cents }: { label: string; cents: number }) {
  return (
    <Box sx={{ display: "flex", justifyContent: "space-between", mt: "6px" }}>
      <Typography variant="body2">{label}</Typography>
      <Typography variant="body2">{formatEuro(cents)}</Typography>
    </Box>
  );
}

export function RecentRegistrationsPanel({
  registrations,
  loading,
  eventId,
  onSelectRegistration,
  onOpenCompetitor,
}: RecentRegistrationsPanelProps) {
  const [allOpen, setAllOpen] = useState(false);
  const newestRow = useRef<HTMLButtonElement>(null);

  // Every new list brings the newest registration into view.
  useEffect(() => {
    newestRow.current?.scrollIntoView({ block: "nearest", behavior: "smooth" });
  }, [registrations]);

  return (
    <Accordion
      defaultExpanded
      disableGutters
      sx={{ flexShrink: 0, "&::before": { display: "none" } }}
      slots={{ heading: "div" }}
    >
      <AccordionSummary
        component="div"
        expandIcon={<ExpandMoreIcon />}
        sx={{
          minHeight: 0,
          flexDirection: "row-reverse",
          "& .MuiAccordionSummary-content": { my: "6px", alignItems: "center", justifyContent: "space-between" },
        }}
      >
        <Typography variant="subtitle2">{translate("recent_registrations", { count: registrations.length })}</Typography>
        <Link
          component="button"
          variant="caption"
          underline="hover"
          onClick={(event) => {
            // Opens the full list; the section stays folded or unfolded as it was.
            event.stopPropagation();
            setAllOpen(true);
          }}
          sx={{ mr: "8px", color: "primary.main", cursor: "pointer" }}
        >
          {translate("see_all")}
        </Link>
      </AccordionSummary>
      <AccordionDetails sx={{ p: 0, maxHeight: "12rem", overflow: "hidden" }}>
        <Box sx={{ display: "grid", gridTemplateColumns: "minmax(0, 1fr) 15rem" }}>
          <Box sx={{ overflowY: "auto", maxHeight: "12rem" }}>
            {registrations.length === 0 && (
              <PanelNote>
                {translate(loading ? "loading_registrations" : "no_registrations_for_selected_event")}
              </PanelNote>
            )}
            {registrations.map((registration, position) => (
              <ButtonBase
                key={registration.registrationId}
                ref={position === 0 ? newestRow : undefined}
                focusRipple
                onClick={() => onSelectRegistration(registration.competitorId)}
                sx={{
                  width: "100%",
                  display: "grid",
                  gridTemplateColumns: "5.5rem minmax(0, 1fr) 5rem",
                  gap: "8px",
                  alignItems: "start",
                  textAlign: "left",
                  px: "12px",
                  py: "6px",
                  borderBottom: position < registrations.length - 1 ? 1 : 0,
                  borderColor: "divider",
                  cursor: "pointer",
                  "&:hover": { bgcolor: "action.hover" },
                }}
              >
                <Typography variant="caption" color="text.secondary" sx={{ pt: "2px" }}>
                  {formatRegistrationTime(registration.createdAtDevice)}
                </Typography>
                <Box sx={{ display: "flex", alignItems: "baseline", gap: "6px", minWidth: 0 }}>
                  <Typography variant="body2" noWrap sx={{ flexShrink: 1, minWidth: 0 }}>
                    {registration.competitorName}
                  </Typography>
                  <Typography variant="caption" color="text.secondary" sx={{ flexShrink: 0, whiteSpace: "nowrap" }}>
                    {registration.courseName}
                  </Typography>
                </Box>
                <Typography variant="body2" sx={{ textAlign: "right" }}>
                  {formatEuro(registration.paidPriceCents)}
                </Typography>
              </ButtonBase>
            ))}
          </Box>
          <Box sx={{ borderLeft: 1, borderColor: "divider", px: "12px", py: "8px" }}>
            <Typography variant="caption" component="div" color="text.secondary">
              {translate("running_totals")}
            </Typography>
            {TOTAL_COUNTS.map((count) => (
              <TotalRow
                key={count}
                label={translate("last_n", { count })}
                cents={runningTotal(registrations, count)}
              />
            ))}
          </Box>
        </Box>
      </AccordionDetails>
      <AllRegistrationsDialog
        open={allOpen}
        eventId={eventId}
        onClose={() => setAllOpen(false)}
        onSelectCompetitor={onOpenCompetitor}
      />
    </Accordion>
  );
}
