import Alert from "@mui/material/Alert";
import Box from "@mui/material/Box";
import Button from "@mui/material/Button";
import DialogActions from "@mui/material/DialogActions";
import DialogContent from "@mui/material/DialogContent";
import DialogContentText from "@mui/material/DialogContentText";
import DialogTitle from "@mui/material/DialogTitle";
import MenuItem from "@mui/material/MenuItem";
import Stack from "@mui/material/Stack";
import TextField from "@mui/material/TextField";
import ToggleButton from "@mui/material/ToggleButton";
import ToggleButtonGroup from "@mui/material/ToggleButtonGroup";
import Typography from "@mui/material/Typography";
import { useId, useMemo, useRef, useState, type ReactNode } from "react";
import {
  UNKNOWN_COURSE_ID,
  type CompetitionGroupPayload,
  type CourseRow,
  type DesktopCompetitorRow,
  type DesktopUpdateCompetitorDataRequest,
  type Gender,
  type MapPreferencePayload,
  type PaymentGroupPayload,
} from "../api/contracts";
import { translate, type TranslationKey } from "../text/translations";
import { DeskDialog } from "../kit/DeskDialog";
import { formatEuro } from "../kit/format";
import { InfoField } from "../kit/InfoField";
import { SizedChip } from "../kit/SizedChip";
import { WaitingButton } from "../kit/WaitingButton";
import { centsToAmount, methodToRecord, PAYMENT_METHODS, paymentOpening, resolvePricing, type PaymentMethod } from "./registrationPrice";
import { wrappingApart } from "../kit/SpacedToggleGroup";
import { eligibleGroups, useDialogForm } from "./dialogForm";
import { savePlan, type FormEdits, type Registration, type SavePlan } from "./openedWith";
import { offeredGroups } from "./useGroupPreselection";

export interface CompetitorDialogProps {
  competitor: DesktopCompetitorRow;
  allCompetitionGroups: readonly CompetitionGroupPayload[];
  courses: readonly CourseRow[];
  courseNameById: ReadonlyMap<string, string>;
  mapPreference: MapPreferencePayload | null;
  // In rem.
  textScale: number;
  // The competitor's registration in the loaded event as it stands (`standingRegistration`).
  registration: Registration | null;
  submitting: boolean;
  paymentGroups: readonly PaymentGroupPayload[];
  isEventToday: boolean;
  // The desk's lists belong to the selected event; until then nothing of the previous one is offered.
  eventReady: boolean;
  // The selected event's load failed: no course can be offered until it loads.
  eventLoadFailed: boolean;
  // Each resolves to whether it succeeded; a failure has already been put into the desk's error text.
  onSelectCompetitionGroup(competitorId: string, competitionGroupName: string): Promise<boolean>;
  onSelectCourse(
    competitorId: string,
    courseId: string | null,
    paidPriceCents?: number,
    paymentMethod?: string,
    competitionGroupName?: string,
  ): Promise<boolean>;
  onUpdateRegistrationPayment(competitorId: string, paidPriceCents: number, paymentMethod: string): Promise<boolean>;
  onAddPaymentGroupMember(paymentGroupId: string, competitorId: string): Promise<boolean>;
  // Rejects with the failure, which the dialog shows itself.
  onUpdateCompetitorData(request: DesktopUpdateCompetitorDataRequest): Promise<void>;
  onClose(): void;
}

const METHOD_TEXT: Record<PaymentMethod, TranslationKey> = {
  cash: "payment_cash",
  debt: "payment_debt",
  transfer: "payment_transfer",
  other: "payment_other",
};

function failureText(failure: unknown): string {
  return failure instanceof Error && failure.message ? failure.message : translate("failed_save");
}

export function CompetitorDialog(props: CompetitorDialogProps) {
  const { competitor, allCompetitionGroups, courses, mapPreference, paymentGroups } = props;
  const id = competitor.competitorId;
  const size = props.textScale;
  const font = `${size}rem`;
  const caption = `${0.75 * size}rem`;

  const needsGender = !competitor.gender;
  const needsDate = !competitor.dob;

  // Every part of the form the operator has not changed shows the registration as it stands.
  const [form, dispatch] = useDialogForm(competitor, props.registration, props.eventReady, allCompetitionGroups);
  const { opened, edits, gender, dob, groupChoice } = form;
  const registration = opened.registration;
  const edit = (change: FormEdits) => dispatch({ type: "edited", change });

  const eligible = useMemo(() => eligibleGroups({ gender, dob, groups: allCompetitionGroups }), [gender, dob, allCompetitionGroups]);
  // "" for none; always one the select offers, or the registration's own.
  const group = groupChoice.name;
  const offered = offeredGroups(groupChoice, eligible);
  const listPriceOf = (name: string) => allCompetitionGroups.find((g) => g.name === name)?.priceCents ?? null;
  // A registration's own group that the lists cannot price costs what the registration does, as
  // the store keeps it.
  const priceOf = (name: string) => listPriceOf(name) ?? (name === registration?.groupName ? registration.priceCents : null);
  const groupPriceCents = priceOf(group);

  const offeredCourses = props.eventReady ? courses : [];
  const mapCourseId = useMemo(() => {
    const wanted = mapPreference?.courseName.toLowerCase();
    return wanted === undefined ? null : (offeredCourses.find((c) => c.name.toLowerCase() === wanted)?.courseId ?? null);
  }, [mapPreference, offeredCourses]);
  const course = edits.course !== undefined ? edits.course : (registration?.courseId ?? mapCourseId);

  const priceBase = { competitorId: id, paymentGroups, groupPriceCents, competitorPriceCents: competitor.priceCents };
  const opening = paymentOpening(
    { ...priceBase, groupPriceCents: registration === null ? groupPriceCents : priceOf(registration.groupName) },
    registration,
  );
  const method = edits.method ?? opening.method;
  const customPrice = edits.price?.custom ?? opening.custom;
  const customAmount = edits.price?.amount ?? opening.amount;
  const chosenPaymentGroupId = edits.paymentGroupId ?? "";

  const [saveError, setSaveError] = useState("");
  const [groupError, setGroupError] = useState("");
  const [courseError, setCourseError] = useState("");
  const [warningOpen, setWarningOpen] = useState(false);

  // The whole save (or removal) is one operation: a second press while it runs sends nothing. Its
  // button shows that it waits.
  const running = useRef(false);
  const [waiting, setWaiting] = useState<"save" | "remove" | null>(null);
  const busy = props.submitting || waiting !== null;

  const pricing = resolvePricing({ ...priceBase, chosenPaymentGroupId, customPrice, customAmount, method });
  const plan = (): SavePlan =>
    savePlan(opened, {
      gender,
      dob,
      group,
      knownGroup: listPriceOf(group) !== null,
      courseId: course ?? "",
      paidPriceCents: pricing.paidPriceCents,
      paymentMethod: methodToRecord(registration, method, pricing),
      joinPaymentGroupId: pricing.chosenGroup?.paymentGroupId ?? null,
    });

  const exclusive = async (what: "save" | "remove", work: () => Promise<void>) => {
    if (running.current) return;
    running.current = true;
    setWaiting(what);
    try {
      await work();
    } finally {
      running.current = false;
      setWaiting(null);
    }
  };

  const runSave = () =>
    exclusive("save", async () => {
      setSaveError("");
      const step = async (done: Promise<boolean>) => {
        if (!(await done)) throw translate("failed_save");
      };
      try {
        for (const command of plan().commands) {
          switch (command.kind) {
            case "competitorData":
              await props.onUpdateCompetitorData(command.request);
              break;
            case "group":
              await step(props.onSelectCompetitionGroup(id, command.group));
              break;
            case "member":
              await step(props.onAddPaymentGroupMember(command.paymentGroupId, id));
              break;
            case "register":
              await step(props.onSelectCourse(id, command.courseId, command.paidPriceCents, command.paymentMethod, command.group));
              break;
            case "payment":
              await step(props.onUpdateRegistrationPayment(id, command.paidPriceCents, command.paymentMethod));
              break;
          }
        }
      } catch (failure) {
        setSaveError(failureText(failure));
        return;
      }
      props.onClose();
    });

  const save = () => {
    const { groupError: missingGroup, courseError: missingCourse } = plan();
    setGroupError(missingGroup);
    setCourseError(missingCourse);
    if (missingGroup || missingCourse) return;
    if (!props.isEventToday) setWarningOpen(true);
    else void runSave();
  };

  const remove = () =>
    exclusive("remove", async () => {
      await props.onSelectCourse(id, null);
      props.onClose();
    });

  const close = () => {
    if (!busy) props.onClose();
  };

  const labelIds = { group: useId(), course: useId(), method: useId(), paymentGroup: useId(), paid: useId() };
  const fieldSlots = {
    input: { sx: { fontSize: font } },
    inputLabel: { sx: { fontSize: font } },
  };
  const menuProps = { slotProps: { paper: { sx: { "& .MuiMenuItem-root": { fontSize: font } } } } };
  const toggle = { fontSize: font };

  const label = (text: ReactNode, labelId: string, error = false) => (
    <Typography id={labelId} fontWeight="bold" color={error ? "error" : undefined} sx={{ fontSize: font }}>
      {text}
    </Typography>
  );
  const errorCaption = (text: string) =>
    text ? (
      <Typography color="error" sx={{ fontSize: caption }}>
        {text}
      </Typography>
    ) : null;

  return (
    <DeskDialog open fullWidth maxWidth="sm" onClose={close}>
      <DialogTitle sx={{ fontSize: font }}>{translate("competitor_data")}</DialogTitle>
      <DialogContent>
        <Stack spacing={2} sx={{ pt: 1 }}>
          {saveError && (
            <Alert severity="error" sx={{ fontSize: font }}>
              {saveError}
            </Alert>
          )}

          <Box sx={{ display: "grid", gridTemplateColumns: "minmax(0, 1fr) minmax(0, 1fr)", gap: 2 }}>
            <InfoField label={translate("first_name")} value={competitor.firstName} fontSize={size} />
            <InfoField label={translate("last_name")} value={competitor.lastName} fontSize={size} />
            {needsGender ? (
              <TextField
                select
                size="small"
                fullWidth
                label={translate("gender")}
                value={gender}
                disabled={busy}
                onChange={(e) => dispatch({ type: "completed", gender: e.target.value as Gender })}
                slotProps={{ ...fieldSlots, select: { MenuProps: menuProps } }}
              >
                <MenuItem value="male">{translate("male")}</MenuItem>
                <MenuItem value="female">{translate("female")}</MenuItem>
              </TextField>
            ) : (
              <InfoField
                label={translate("gender")}
                value={translate(competitor.gender === "male" ? "male" : "female")}
                fontSize={size}
              />
            )}
            {needsDate ? (
              <TextField
                size="small"
                fullWidth
                label={translate("dob")}
                placeholder="YYYY-MM-DD"
                value={dob}
                disabled={busy}
                onChange={(e) => dispatch({ type: "completed", dob: e.target.value })}
                slotProps={fieldSlots}
              />
            ) : (
              <InfoField label={translate("dob")} value={competitor.dob} fontSize={size} />
            )}
            <InfoField label={translate("kav_code")} value={competitor.kavNumber} fontSize={size} oneLine />
            <InfoField label={translate("si_code")} value={competitor.siCard ?? "—"} fontSize={size} />
            <InfoField label={translate("club")} value={competitor.club ?? "—"} fontSize={size} />
            <InfoField
              label={translate("other")}
              value={
                mapPreference?.waterproofMap ? (
                  <SizedChip color="info" label={translate("waterproof_map")} fontSize={0.75 * size} />
                ) : (
                  "—"
                )
              }
              fontSize={size}
            />
          </Box>

          <Box>
            {label(`${translate("competition_group")} *`, labelIds.group, groupError !== "")}
            <TextField
              select
              size="small"
              fullWidth
              value={group}
              // A registration in no competition group may be given one on its course.
              disabled={(course !== null && listPriceOf(group) !== null) || busy || offered.length === 0}
              onChange={(e) => {
                if (!e.target.value) return;
                dispatch({ type: "groupPicked", name: e.target.value });
                setGroupError("");
              }}
              slotProps={{ ...fieldSlots, select: { labelId: labelIds.group, displayEmpty: true, MenuProps: menuProps } }}
            >
              {offered.length === 0 && <MenuItem value="">{translate("no_competition_groups")}</MenuItem>}
              {offered.map((g) => (
                <MenuItem key={g.name} value={g.name}>
                  {g.name}
                </MenuItem>
              ))}
            </TextField>
            {errorCaption(groupError)}
          </Box>

          <Box>
            {label(`${translate("course")} *`, labelIds.course, courseError !== "")}
            {props.eventLoadFailed ? (
              <Typography color="error" sx={{ fontSize: font }}>
                {translate("failed_load_event_data")}
              </Typography>
            ) : (
              <ToggleButtonGroup
                exclusive
                aria-labelledby={labelIds.course}
                value={course}
                disabled={busy || !group || mapCourseId !== null}
                onChange={(_, next: string | null) => {
                  edit({ course: next });
                  setCourseError("");
                }}
                sx={wrappingApart}
              >
                {offeredCourses.map((c) => (
                  <ToggleButton key={c.courseId} value={c.courseId} sx={toggle}>
                    {props.courseNameById.get(c.courseId) ?? c.name}
                  </ToggleButton>
                ))}
                {props.eventReady && (
                  <ToggleButton value={UNKNOWN_COURSE_ID} sx={toggle}>
                    ?
                  </ToggleButton>
                )}
              </ToggleButtonGroup>
            )}
            {errorCaption(courseError)}
          </Box>

          {pricing.defaultPriceCents > 0 && (
            <InfoField label={translate("price")} value={formatEuro(pricing.defaultPriceCents)} fontSize={size} />
          )}

          <Box>
            {label(translate("payment_method"), labelIds.method)}
            <ToggleButtonGroup
              exclusive
              aria-labelledby={labelIds.method}
              value={method}
              disabled={busy}
              onChange={(_, next: string | null) => {
                if (next === null) return;
                edit(next === "other" ? { method: next } : { method: next, paymentGroupId: "" });
              }}
              sx={wrappingApart}
            >
              {PAYMENT_METHODS.map((m) => (
                <ToggleButton key={m} value={m} sx={toggle}>
                  {translate(METHOD_TEXT[m])}
                </ToggleButton>
              ))}
            </ToggleButtonGroup>
          </Box>

          {method === "other" && paymentGroups.length > 0 && (
            <Box role="group" aria-labelledby={labelIds.paymentGroup}>
              {label(translate("payment_group"), labelIds.paymentGroup)}
              {pricing.coveringGroup ? (
                <Typography sx={{ fontSize: font }}>
                  {pricing.coveringGroup.name}
                </Typography>
              ) : (
                <TextField
                  select
                  size="small"
                  fullWidth
                  value={pricing.chosenGroup?.paymentGroupId ?? ""}
                  disabled={busy}
                  onChange={(e) => edit({ paymentGroupId: e.target.value })}
                  slotProps={{
                    ...fieldSlots,
                    select: { labelId: labelIds.paymentGroup, displayEmpty: true, MenuProps: menuProps },
                  }}
                >
                  <MenuItem value="">—</MenuItem>
                  {paymentGroups.map((g) => (
                    <MenuItem key={g.paymentGroupId} value={g.paymentGroupId}>
                      {g.name}
                    </MenuItem>
                  ))}
                </TextField>
              )}
            </Box>
          )}

          <Box>
            {label(translate("paid_price"), labelIds.paid)}
            <ToggleButtonGroup
              exclusive
              fullWidth
              aria-labelledby={labelIds.paid}
              value={customPrice ? "custom" : "default"}
              disabled={busy}
              onChange={(_, next: string | null) => {
                if (next === "custom" && !customPrice) {
                  edit({ price: { custom: true, amount: centsToAmount(pricing.defaultPriceCents) } });
                } else if (next === "default") {
                  edit({ price: { custom: false, amount: customAmount } });
                }
              }}
            >
              <ToggleButton value="default" sx={toggle}>
                {formatEuro(pricing.defaultPriceCents)}
              </ToggleButton>
              <ToggleButton value="custom" sx={toggle}>
                {translate("payment_other")}
              </ToggleButton>
            </ToggleButtonGroup>
            {customPrice && (
              <TextField
                size="small"
                fullWidth
                value={customAmount}
                disabled={busy}
                onChange={(e) => edit({ price: { custom: true, amount: e.target.value } })}
                sx={{ mt: 1 }}
                slotProps={{
                  ...fieldSlots,
                  htmlInput: { inputMode: "decimal", "aria-labelledby": labelIds.paid },
                }}
              />
            )}
          </Box>
        </Stack>
      </DialogContent>
      {/* At large text sizes the ends take a line each: no label is cut or squeezed into another. */}
      <DialogActions disableSpacing sx={{ justifyContent: "space-between", flexWrap: "wrap", gap: 1, px: 3, pb: 2 }}>
        {/* A course of the event left behind is not this event's to remove. */}
        {registration !== null ? (
          <WaitingButton color="error" waiting={waiting === "remove"} disabled={busy} onClick={() => void remove()} sx={{ fontSize: font }}>
            {translate("remove_registration")}
          </WaitingButton>
        ) : (
          <span />
        )}
        <Stack direction="row" spacing={1} sx={{ ml: "auto" }}>
          <Button disabled={busy} onClick={() => props.onClose()} sx={{ fontSize: font }}>
            {translate("cancel")}
          </Button>
          <WaitingButton
            variant="contained"
            waiting={waiting === "save"}
            disabled={busy || !props.eventReady}
            onClick={save}
            sx={{ fontSize: font }}
          >
            {translate("save")}
          </WaitingButton>
        </Stack>
      </DialogActions>

      <DeskDialog open={warningOpen} fullWidth maxWidth="xs" onClose={() => setWarningOpen(false)}>
        <DialogTitle sx={{ fontSize: font }}>{translate("wrong_date_warning_title")}</DialogTitle>
        <DialogContent>
          <DialogContentText sx={{ fontSize: font }}>{translate("wrong_date_warning_body")}</DialogContentText>
        </DialogContent>
        <DialogActions>
          <Button onClick={() => setWarningOpen(false)} sx={{ fontSize: font }}>
            {translate("cancel")}
          </Button>
          <Button
            variant="contained"
            color="warning"
            onClick={() => {
              setWarningOpen(false);
              void runSave();
            }}
            sx={{ fontSize: font }}
          >
            {translate("continue")}
          </Button>
        </DialogActions>
      </DeskDialog>
    </DeskDialog>
  );
}
