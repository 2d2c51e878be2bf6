import ExpandMoreIcon from "@mui/icons-material/ExpandMore";
import Accordion from "@mui/material/Accordion";
import AccordionDetails from "@mui/material/AccordionDetails";
import AccordionSummary from "@mui/material/AccordionSummary";
import Box from "@mui/material/Box";
import ButtonBase from "@mui/material/ButtonBase";
import Link from "@mui/material/Link";
import Typography from "@mui/material/Typography";
import type { SxProps, Theme } from "@mui/material/styles";
import { memo, useCallback, useEffect, useRef, useState, type ReactNode } from "react";
import type { RecentRegistration } from "../api/contracts";
import { translate } from "../text/translations";
import { AllRegistrationsDialog } from "./AllRegistrationsDialog";
import { DeferredBlocks } from "../kit/DeferredBlocks";
import { formatEuro } from "../kit/format";
import { formatRegistrationTime } from "./registrationTime";
import { runningTotal } from "./runningTotal";

export interface RecentRegistrationsPanelProps {
  registrations: RecentRegistration[];
  loading: boolean;
  // The event's registrations could not be loaded (the status bar says so): no note stands for them.
  failed?: boolean;
  eventId: string;
  onSelectRegistration: (competitorId: string) => void;
  onOpenCompetitor: (competitorId: string) => void;
}

const TOTAL_COUNTS = [2, 3, 4];

const registrationKey = (registration: RecentRegistration) => registration.registrationId;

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

// Shared by every row through class names: a row is the kit's button around plain elements.
const listStyle: SxProps<Theme> = (theme) => ({
  overflowY: "auto",
  maxHeight: "12rem",
  "& .recent-row": {
    width: "100%",
    display: "grid",
    gridTemplateColumns: "5.5rem minmax(0, 1fr) 5rem",
    gap: "8px",
    alignItems: "start",
    textAlign: "left",
    padding: "6px 12px",
    borderBottom: `1px solid ${theme.palette.divider}`,
    cursor: "pointer",
    "&:hover": { backgroundColor: theme.palette.action.hover },
  },
  "& .recent-block:last-child > .recent-row:last-child": { borderBottom: 0 },
  "& .recent-time": { ...theme.typography.caption, color: theme.palette.text.secondary, paddingTop: "2px" },
  "& .recent-who": { display: "flex", alignItems: "baseline", gap: "6px", minWidth: 0 },
  "& .recent-name": {
    ...theme.typography.body2,
    flexShrink: 1,
    minWidth: 0,
    overflow: "hidden",
    textOverflow: "ellipsis",
    whiteSpace: "nowrap",
  },
  "& .recent-course": { ...theme.typography.caption, color: theme.palette.text.secondary, flexShrink: 0, whiteSpace: "nowrap" },
  "& .recent-amount": { ...theme.typography.body2, textAlign: "right" },
});

// The shown fields one by one, so that a new list's record for the same registration draws
// nothing again.
type RecentRowProps = Pick<RecentRegistration, "competitorId" | "createdAtDevice" | "competitorName" | "courseName" | "paidPriceCents"> & {
  onSelect: (competitorId: string) => void;
};

const RecentRow = memo(function RecentRow(props: RecentRowProps) {
  const { competitorId, onSelect } = props;
  return (
    <ButtonBase className="recent-row" focusRipple onClick={() => onSelect(competitorId)}>
      <span className="recent-time">{formatRegistrationTime(props.createdAtDevice)}</span>
      <span className="recent-who">
        <span className="recent-name">{props.competitorName}</span>
        <span className="recent-course">{props.courseName}</span>
      </span>
      <span className="recent-amount">{formatEuro(props.paidPriceCents)}</span>
    </ButtonBase>
  );
});

// Drawn again only when its own inputs change, never while the operator types or the list answers.
export const RecentRegistrationsPanel = memo(function RecentRegistrationsPanel({
  registrations,
  loading,
  failed = false,
  eventId,
  onSelectRegistration,
  onOpenCompetitor,
}: RecentRegistrationsPanelProps) {
  const [allOpen, setAllOpen] = useState(false);
  const list = useRef<HTMLDivElement>(null);
  const closeAll = useCallback(() => setAllOpen(false), []);

  // Every new list brings the newest registration into view.
  useEffect(() => {
    list.current?.querySelector(".recent-row")?.scrollIntoView({ block: "nearest", behavior: "smooth" });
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
          <Box ref={list} sx={listStyle}>
            {registrations.length === 0 && (loading || !failed) && (
              <PanelNote>
                {translate(loading ? "loading_registrations" : "no_registrations_for_selected_event")}
              </PanelNote>
            )}
            {/* The newest row is always drawn: each new list scrolls to it. */}
            <DeferredBlocks items={registrations} className="recent-block" itemKey={registrationKey} revealIndex={0}>
              {(registration) => (
                <RecentRow
                  key={registration.registrationId}
                  competitorId={registration.competitorId}
                  createdAtDevice={registration.createdAtDevice}
                  competitorName={registration.competitorName}
                  courseName={registration.courseName}
                  paidPriceCents={registration.paidPriceCents}
                  onSelect={onSelectRegistration}
                />
              )}
            </DeferredBlocks>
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
        onClose={closeAll}
        onSelectCompetitor={onOpenCompetitor}
      />
    </Accordion>
  );
});
