import LinearProgress from "@mui/material/LinearProgress";
import Paper from "@mui/material/Paper";
import type { SxProps, Theme } from "@mui/material/styles";
import { memo, useMemo, type MouseEvent } from "react";
import {
  ALL_FILTER,
  type CompetitionGroupPayload,
  type CourseRow,
  type DesktopCompetitorRow,
  type MapPreferencePayload,
  type PaymentGroupPayload,
  type RecentRegistration,
  type SelectedRegistration,
} from "../api/contracts";
import { translate } from "../text/translations";
import { contrastTextColor, tintTowardWhite } from "../kit/colors";
import { CompetitorDialog, type CompetitorDialogProps } from "../registration/CompetitorDialog";
import { DeferredBlocks } from "../kit/DeferredBlocks";
import { markPrefix } from "./jumpPrefixes";
import { standingRegistration } from "../registration/openedWith";
import { isCoveredMember } from "../registration/paymentGroups";

// A request to scroll to a competitor. The token is the time it was made: a new token is what makes
// the list act again on the same competitor.
export interface CompetitorRequest {
  competitorId: string;
  token: number;
  // A scroll request that, besides its first drawing, is acted on again in every drawing with new
  // rows that holds its row, for as long as it stands. Any scroll request that stands is acted on
  // again with rows for another question (a jump prefix chosen while the search was on its way).
  followRows?: boolean;
}

type DialogOperations = Pick<
  CompetitorDialogProps,
  | "onSelectCompetitionGroup"
  | "onSelectCourse"
  | "onUpdateRegistrationPayment"
  | "onAddPaymentGroupMember"
  | "onUpdateCompetitorData"
>;

export interface CompetitorListProps extends DialogOperations {
  rows: readonly DesktopCompetitorRow[];
  // The question the rows answer: rows for another one are shown from their first row.
  rowsQuestion: string | null;
  paymentGroups: PaymentGroupPayload[];
  mapPreferences: MapPreferencePayload[];
  competitionGroups: CompetitionGroupPayload[];
  selectedFilter: string;
  showDobColumn: boolean;
  // Rows for the question shown are on their way; with none shown, the list says so.
  loading: boolean;
  // The question shown failed and nothing asks it now: no rows is not "none found".
  failed?: boolean;
  // The rows shown answer an earlier question: a thin bar over them says so after a moment.
  earlier?: boolean;
  scrollTarget: CompetitorRequest | null;
  highlightedCompetitorId: string | null;
  highlightedPrefix: string | null;
  courses: CourseRow[];
  textScale: number;
  selectedCoursesByCompetitor: ReadonlyMap<string, string>;
  selectedRegistrationsByCompetitor: ReadonlyMap<string, SelectedRegistration>;
  submittingCompetitorIds: ReadonlySet<string>;
  // The registration dialog that shows, with its competitor as shown; the data hook decides, the
  // list reports the operator's clicks and closes.
  openDialog: { row: DesktopCompetitorRow; opening: number } | null;
  onOpenRow: (competitorId: string) => void;
  onCloseDialog: (opening: number) => void;
  isEventToday: boolean;
  // The held selections belong to the selected event; until then nobody shows as registered.
  eventReady: boolean;
  eventLoadFailed: boolean;
  // The held event's registrations, newest first: the opened competitor's gives its group.
  recentRegistrations: readonly RecentRegistration[];
}

const HIGHLIGHT_BACKGROUND = "#fff3e0";
const EARLIER_SHOWS = "competitorEarlierShows";
const EARLIER_DELAY_MS = 400;
const REGISTERED_TEXT = "#ddd";

// The first group in list order that has a colour and still covers the competitor.
function groupColours(paymentGroups: readonly PaymentGroupPayload[]): Map<string, string> {
  const colours = new Map<string, string>();
  for (const group of paymentGroups) {
    if (group.colorHex === null) continue;
    for (const member of group.competitors) {
      if (isCoveredMember(member) && !colours.has(member.competitorId)) colours.set(member.competitorId, group.colorHex);
    }
  }
  return colours;
}

interface Appearance {
  background?: string;
  color?: string;
}

const PLAIN: Appearance = {};

function rowAppearance(highlighted: boolean, colour: string | undefined, registered: boolean): Appearance {
  if (highlighted) return { background: HIGHLIGHT_BACKGROUND, color: registered ? REGISTERED_TEXT : undefined };
  if (colour) {
    // A registered competitor fades: a paler tint of the group colour.
    const background = tintTowardWhite(colour, registered ? 0.3 : 0.12);
    return { background, color: contrastTextColor(background) };
  }
  return registered ? { color: REGISTERED_TEXT } : PLAIN;
}

// Lines in whole pixels, as the engine lays them out.
const lineHeightPx = (textScale: number) => Math.round(textScale * 16 * 1.2);

// Shared by every row through class names, so a row is plain elements and one style attribute.
function panelStyle(textScale: number): SxProps<Theme> {
  const fontSize = `${textScale}rem`;
  const lineHeight = lineHeightPx(textScale);
  return {
    height: "100%",
    minHeight: 0,
    display: "flex",
    flexDirection: "column",
    position: "relative",
    // Shown only once the wait has lasted a moment: a quick answer draws no bar.
    "& .competitor-earlier": {
      position: "absolute",
      top: 0,
      left: 0,
      right: 0,
      height: 3,
      zIndex: 1,
      animation: `${EARLIER_SHOWS} 0s linear ${EARLIER_DELAY_MS}ms both`,
    },
    [`@keyframes ${EARLIER_SHOWS}`]: { from: { visibility: "hidden" }, to: { visibility: "visible" } },
    "& .competitor-header": { display: "flex", borderBottom: "2px solid #e0e0e0", fontWeight: 500, fontSize },
    "& .competitor-body": { flex: 1, minHeight: 0, overflowY: "auto" },
    "& .competitor-row": {
      display: "flex",
      cursor: "pointer",
      borderBottom: "1px solid #eee",
      fontSize,
      lineHeight: `${lineHeight}px`,
    },
    "& .cell": { flex: "1 1 0", minWidth: 0, padding: "6px 16px", boxSizing: "border-box", overflowWrap: "anywhere" },
    // Never too narrow for a code of seven characters, which the largest text sizes would cut.
    "& .cell.kav": { flex: "0 0 max(15%, calc(7ch + 32px))" },
    // A member code is never broken: what its column cannot hold is cut.
    "& .competitor-row .cell.kav": { whiteSpace: "nowrap", overflow: "hidden", textOverflow: "ellipsis" },
    "& .prefix-mark": { backgroundColor: "#FFD600", borderRadius: "2px" },
    "& .competitor-status": { padding: "6px 16px", fontSize, textAlign: "center" },
    "& .competitor-footer": { color: "#666", borderTop: "1px solid #eee" },
  };
}

interface RowProps {
  row: DesktopCompetitorRow;
  background: string | undefined;
  color: string | undefined;
  // Given only to rows whose last name has the prefix, so a new prefix redraws just those.
  prefix: string | null;
  showDob: boolean;
}

const CompetitorRow = memo(function CompetitorRow({ row, background, color, prefix, showDob }: RowProps) {
  const mark = markPrefix(row.lastName, prefix);
  return (
    <div
      className="competitor-row"
      role="row"
      data-competitor-id={row.competitorId}
      style={background || color ? { backgroundColor: background, color } : undefined}
    >
      <div className="cell kav" role="cell">
        {row.kavNumber}
      </div>
      <div className="cell" role="cell">
        {row.firstName}
      </div>
      <div className="cell" role="cell">
        {mark ? (
          <>
            {mark.before}
            <span className="prefix-mark">{mark.marked}</span>
            {mark.after}
          </>
        ) : (
          row.lastName
        )}
      </div>
      {showDob && (
        <div className="cell" role="cell">
          {row.dob ?? "—"}
        </div>
      )}
    </div>
  );
});

const competitorKey = (row: DesktopCompetitorRow) => row.competitorId;

export const CompetitorList = memo(function CompetitorList(props: CompetitorListProps) {
  const {
    rows,
    paymentGroups,
    mapPreferences,
    selectedFilter,
    showDobColumn,
    loading,
    scrollTarget,
    highlightedCompetitorId,
    highlightedPrefix,
    courses,
    textScale,
    selectedCoursesByCompetitor,
    openDialog,
    eventReady,
    rowsQuestion,
    failed = false,
    earlier = false,
  } = props;

  const colourById = useMemo(() => groupColours(paymentGroups), [paymentGroups]);
  const courseNameById = useMemo(() => new Map(courses.map((course) => [course.courseId, course.name])), [courses]);
  // Of two entries for one competitor the later wins.
  const mapPreferenceById = useMemo(
    () => new Map(mapPreferences.map((preference) => [preference.competitorId, preference])),
    [mapPreferences],
  );
  const sx = useMemo(() => panelStyle(textScale), [textScale]);

  const { onOpenRow } = props;
  const openRow = (event: MouseEvent<HTMLDivElement>) => {
    const row = (event.target as HTMLElement).closest<HTMLElement>(".competitor-row");
    if (row?.dataset.competitorId) onOpenRow(row.dataset.competitorId);
  };

  // What the rows' heights depend on besides their own texts: the text size and the columns.
  const measureKey = `${textScale} ${showDobColumn}`;

  const target = useMemo(
    () =>
      scrollTarget?.competitorId
        ? { key: scrollTarget.competitorId, token: scrollTarget.token, follow: scrollTarget.followRows }
        : null,
    [scrollTarget],
  );

  const colours = selectedFilter === ALL_FILTER ? colourById : null;
  const open = openDialog?.row;
  const { onCloseDialog } = props;
  const opening = openDialog?.opening ?? 0;
  const closeDialog = useMemo(() => () => onCloseDialog(opening), [onCloseDialog, opening]);

  return (
    <Paper sx={sx} role="table">
      {earlier && <LinearProgress className="competitor-earlier" />}
      <div className="competitor-header" role="row">
        <div className="cell kav" role="columnheader">
          {translate("kav_code")}
        </div>
        <div className="cell" role="columnheader">
          {translate("first_name")}
        </div>
        <div className="cell" role="columnheader">
          {translate("last_name")}
        </div>
        {showDobColumn && (
          <div className="cell" role="columnheader">
            {translate("dob")}
          </div>
        )}
      </div>
      <div className="competitor-body" onClick={openRow}>
        {loading && rows.length === 0 && <div className="competitor-status">{translate("loading_competitors")}</div>}
        <DeferredBlocks
          items={rows}
          className="competitor-block"
          itemKey={competitorKey}
          measureKey={measureKey}
          question={rowsQuestion}
          target={target}
        >
          {(row) => {
            const id = row.competitorId;
            const registered = eventReady && !!selectedCoursesByCompetitor.get(id);
            const look = rowAppearance(highlightedCompetitorId === id, colours?.get(id), registered);
            return (
              <CompetitorRow
                key={id}
                row={row}
                background={look.background}
                color={look.color}
                prefix={markPrefix(row.lastName, highlightedPrefix) ? highlightedPrefix : null}
                showDob={showDobColumn}
              />
            );
          }}
        </DeferredBlocks>
        {!loading && !failed && rows.length === 0 && <div className="competitor-status">{translate("no_competitors_found")}</div>}
        {rows.length > 0 && (
          <div className="competitor-status competitor-footer">{translate("shown_count", { count: rows.length })}</div>
        )}
      </div>
      {open && (
        <CompetitorDialog
          key={opening}
          competitor={open}
          allCompetitionGroups={props.competitionGroups}
          courses={courses}
          courseNameById={courseNameById}
          mapPreference={mapPreferenceById.get(open.competitorId) ?? null}
          textScale={textScale}
          registration={standingRegistration(open.competitorId, props.selectedRegistrationsByCompetitor, props.recentRegistrations)}
          submitting={props.submittingCompetitorIds.has(open.competitorId)}
          paymentGroups={paymentGroups}
          isEventToday={props.isEventToday}
          eventReady={eventReady}
          eventLoadFailed={props.eventLoadFailed}
          onSelectCompetitionGroup={props.onSelectCompetitionGroup}
          onSelectCourse={props.onSelectCourse}
          onUpdateRegistrationPayment={props.onUpdateRegistrationPayment}
          onAddPaymentGroupMember={props.onAddPaymentGroupMember}
          onUpdateCompetitorData={props.onUpdateCompetitorData}
          onClose={closeDialog}
        />
      )}
    </Paper>
  );
});
