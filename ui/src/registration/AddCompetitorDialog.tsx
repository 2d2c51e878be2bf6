// A person who is not in the register, added under a typed member code and registered for the
// selected event in one step.
import PersonAddIcon from "@mui/icons-material/PersonAdd";
import Alert from "@mui/material/Alert";
import Box from "@mui/material/Box";
import Button from "@mui/material/Button";
import DialogActions from "@mui/material/DialogActions";
import DialogContent from "@mui/material/DialogContent";
import DialogTitle from "@mui/material/DialogTitle";
import Divider from "@mui/material/Divider";
import MenuItem from "@mui/material/MenuItem";
import Stack from "@mui/material/Stack";
import TextField from "@mui/material/TextField";
import ToggleButton from "@mui/material/ToggleButton";
import ToggleButtonGroup from "@mui/material/ToggleButtonGroup";
import Typography from "@mui/material/Typography";
import { memo, useMemo, useState } from "react";
import {
  UNKNOWN_COURSE_ID,
  type CompetitionGroupPayload,
  type CourseRow,
  type DesktopClaimReservedCodeRequest,
  type DesktopMutationResponse,
  type Gender,
} from "../api/contracts";
import { desktopClaimReservedCode } from "../api/desktopApi";
import { translate } from "../text/translations";
import { filterByGenderAndYear, sortCompetitionGroups } from "./competitionGroups";
import { DeskDialog } from "../kit/DeskDialog";
import { wrappingApart } from "../kit/SpacedToggleGroup";
import { WaitingButton } from "../kit/WaitingButton";
import { missingChoices } from "./openedWith";
import { AUTO_GROUP, useGroupPreselection, type GroupChoice } from "./useGroupPreselection";

const FIRST_BIRTH_YEAR = 1900;
const THIS_YEAR = new Date().getFullYear();

// Newest first; the year is read once, when the page starts.
export const BIRTH_YEAR_OPTIONS: readonly number[] = Array.from(
  { length: THIS_YEAR - FIRST_BIRTH_YEAR + 1 },
  (_, i) => THIS_YEAR - i,
);

export interface AddCompetitorDialogProps {
  courses: CourseRow[];
  competitionGroups: CompetitionGroupPayload[];
  selectedEventId: string;
  // The courses handed in belong to the selected event (its data has loaded).
  eventReady: boolean;
  // The selected event's load failed: no course can be offered until it loads.
  eventLoadFailed: boolean;
  onClaimed: (response: DesktopMutationResponse) => void;
}

interface Form {
  code: string;
  birthYear: string;
  gender: Gender | "";
  group: GroupChoice;
  course: string;
  codeMissing: boolean;
  error: string;
  groupError: string;
  courseError: string;
}

const CLEARED: Form = {
  code: "",
  birthYear: "",
  gender: "",
  group: AUTO_GROUP,
  course: "",
  codeMissing: false,
  error: "",
  groupError: "",
  courseError: "",
};

// A course that is no longer offered is dropped; an event with one course has it chosen.
function preselectedCourse(course: string, offered: readonly CourseRow[]): string {
  const kept = course === UNKNOWN_COURSE_ID || offered.some((c) => c.courseId === course) ? course : "";
  return !kept && offered.length === 1 ? offered[0].courseId : kept;
}

const birthYearNumber = (text: string) => (/^\d{4}$/.test(text.trim()) ? Number(text.trim()) : null);

function claimRequest(form: Form, eventId: string): DesktopClaimReservedCodeRequest {
  const birthYear = birthYearNumber(form.birthYear);
  return {
    kavCode: form.code.trim(),
    eventId,
    courseId: form.course,
    competitionGroupName: form.group.name,
    ...(birthYear !== null && { birthYear }),
    ...(form.gender && { gender: form.gender }),
  };
}

export const AddCompetitorDialog = memo(function AddCompetitorDialog({
  courses,
  competitionGroups,
  selectedEventId,
  eventReady,
  eventLoadFailed,
  onClaimed,
}: AddCompetitorDialogProps) {
  const [open, setOpen] = useState(false);
  const [sending, setSending] = useState(false);
  const [form, setForm] = useState<Form>(CLEARED);
  const change = (fields: Partial<Form>) => setForm((f) => ({ ...f, ...fields }));

  const birthYear = birthYearNumber(form.birthYear);
  const eligibleGroups = useMemo(
    () => sortCompetitionGroups(filterByGenderAndYear(form.gender || null, birthYear, competitionGroups)),
    [form.gender, birthYear, competitionGroups],
  );
  const group = useGroupPreselection(
    form.group,
    eligibleGroups,
    (update) => setForm((f) => ({ ...f, group: update(f.group) })),
  );

  // Until the selected event's data is in, the courses at hand are another event's.
  const offeredCourses = eventReady ? courses : [];
  const course = preselectedCourse(form.course, offeredCourses);
  if (course !== form.course) change({ course });

  const groupPrice = competitionGroups.find((g) => g.name === group)?.priceCents;

  const close = () => {
    setOpen(false);
    setForm(CLEARED);
  };

  const save = async () => {
    const { groupError, courseError } = missingChoices(group, course);
    const codeMissing = form.code.trim() === "";
    change({ groupError, courseError, codeMissing });
    if (groupError || courseError || codeMissing || !selectedEventId || !eventReady) return;
    setSending(true);
    change({ error: "" });
    try {
      const answer = await desktopClaimReservedCode(claimRequest(form, selectedEventId));
      close();
      onClaimed(answer);
    } catch (failure) {
      change({ error: failure instanceof Error ? failure.message : translate("failed_claim_reserved_code") });
    } finally {
      setSending(false);
    }
  };

  const caption = (text: string, error: boolean) => (
    <Typography variant="caption" color={error ? "error" : "text.secondary"}>
      {text}
    </Typography>
  );

  return (
    <>
      <Button variant="outlined" aria-label={translate("add_competitor")} onClick={() => setOpen(true)}>
        <PersonAddIcon />
      </Button>
      <DeskDialog
        open={open}
        fullWidth
        maxWidth="sm"
        onClose={() => {
          if (!sending) close();
        }}
      >
        <DialogTitle>Lisa uus võistleja</DialogTitle>
        <DialogContent>
          <Stack spacing={2} sx={{ pt: 1 }}>
            {form.error && <Alert severity="error">{form.error}</Alert>}
            <TextField
              label="KAV kood"
              required
              fullWidth
              autoFocus
              error={form.codeMissing}
              value={form.code}
              onChange={(e) => change({ code: e.target.value, codeMissing: false })}
            />
            <Box sx={{ display: "flex", gap: 1, alignItems: "flex-end" }}>
              <TextField
                select
                label="Sünniaasta"
                value={form.birthYear}
                onChange={(e) => change({ birthYear: e.target.value })}
                sx={{ flex: 1 }}
              >
                <MenuItem value="">—</MenuItem>
                {BIRTH_YEAR_OPTIONS.map((year) => (
                  <MenuItem key={year} value={String(year)}>
                    {year}
                  </MenuItem>
                ))}
              </TextField>
              <Box sx={{ flex: 1, display: "flex", flexDirection: "column" }}>
                {caption("Sugu", false)}
                <ToggleButtonGroup
                  exclusive
                  fullWidth
                  value={form.gender}
                  onChange={(_, gender: Gender | null) => {
                    if (gender) change({ gender });
                  }}
                >
                  <ToggleButton value="male">Mees</ToggleButton>
                  <ToggleButton value="female">Naine</ToggleButton>
                </ToggleButtonGroup>
              </Box>
            </Box>
            <Divider />
            <Box>
              <TextField
                select
                label="Võistlusgrupp"
                required
                fullWidth
                error={form.groupError !== ""}
                value={group}
                onChange={(e) => change({ group: { name: e.target.value, source: "picked" }, groupError: "" })}
              >
                <MenuItem value="">—</MenuItem>
                {eligibleGroups.map((g) => (
                  <MenuItem key={g.name} value={g.name}>
                    {g.name}
                  </MenuItem>
                ))}
              </TextField>
              {form.groupError && caption(form.groupError, true)}
            </Box>
            {groupPrice !== undefined && <Typography>Hind: {(groupPrice / 100).toFixed(2)}</Typography>}
            <Box sx={{ display: "flex", flexDirection: "column" }}>
              {caption("Rada *", form.courseError !== "")}
              {eventLoadFailed ? (
                <Typography color="error">{translate("failed_load_event_data")}</Typography>
              ) : (
                <ToggleButtonGroup
                  exclusive
                  value={course}
                  onChange={(_, course: string | null) => {
                    if (course) change({ course, courseError: "" });
                  }}
                  sx={wrappingApart}
                >
                  {offeredCourses.map((c) => (
                    <ToggleButton key={c.courseId} value={c.courseId}>
                      {c.name}
                    </ToggleButton>
                  ))}
                  {eventReady && <ToggleButton value={UNKNOWN_COURSE_ID}>?</ToggleButton>}
                </ToggleButtonGroup>
              )}
              {form.courseError && caption(form.courseError, true)}
            </Box>
          </Stack>
        </DialogContent>
        <DialogActions>
          <Button disabled={sending} onClick={close}>
            Loobu
          </Button>
          <WaitingButton variant="contained" waiting={sending} disabled={!eventReady || !selectedEventId} onClick={save}>
            Salvesta
          </WaitingButton>
        </DialogActions>
      </DeskDialog>
    </>
  );
});
