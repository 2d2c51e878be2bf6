import Box from "@mui/material/Box";
import { useCallback, useEffect, useMemo, useRef, useState } from "react";
import type { RecentRegistration } from "./api/contracts";
import { DEFAULT_TEXT_SCALE, loadDeviceConfig, type DeviceSettings } from "./api/deviceConfig";
import { AddCompetitorDialog } from "./registration/AddCompetitorDialog";
import { AlphabetJumpBar } from "./screen/AlphabetJumpBar";
import { CompetitorList, type CompetitorRequest } from "./screen/CompetitorList";
import { DeskDialogs } from "./kit/DeskDialog";
import { EventSelectDialog } from "./event/EventSelectDialog";
import { EventTitleBar } from "./event/EventTitleBar";
import { todayLocalDate } from "./kit/format";
import { InfoPagesDialog } from "./status/InfoPagesDialog";
import { availableLettersOf, buildJumpIndex, subPrefixesUnder } from "./screen/jumpPrefixes";
import { ColumnBox, RowBox } from "./kit/layout";
import { PaymentGroupTabs } from "./screen/PaymentGroupTabs";
import { RecentRegistrationsPanel } from "./lists/RecentRegistrationsPanel";
import { SearchField } from "./screen/SearchField";
import { SettingsDialog } from "./settings/SettingsDialog";
import { SiCardButton } from "./screen/SiCardButton";
import { StatusBar } from "./status/StatusBar";
import { useDesktopData } from "./data/useDesktopData";
import { useSiReaderStore } from "./reader/siReaderStore";

export const HIGHLIGHT_MS = 2500;

const sameLetters = (a: ReadonlySet<string>, b: ReadonlySet<string>) => a.size === b.size && [...a].every((letter) => b.has(letter));

const portalComplete = (settings: DeviceSettings) => settings.portalBaseUrl !== "" && settings.apiKey !== "";

const screenBox = {
  height: "100vh",
  width: "100vw",
  padding: "0 1vw 1vh",
  boxSizing: "border-box",
  overflow: "clip",
} as const;

const NO_REGISTRATIONS: RecentRegistration[] = [];

const mainArea = { display: "flex", flexDirection: "row", gap: "1em", flex: 1, minHeight: 0 } as const;
const listBox = { flex: 1, minWidth: 0, minHeight: 0 } as const;

export function App() {
  const [settingsReloadKey, setSettingsReloadKey] = useState(0);
  const data = useDesktopData(settingsReloadKey);
  const [savedTextScale, setSavedTextScale] = useState(DEFAULT_TEXT_SCALE);
  const [shownTextScale, setShownTextScale] = useState(DEFAULT_TEXT_SCALE);
  const [portalConfigured, setPortalConfigured] = useState(false);
  const [eventDialogAutoOpened, setEventDialogAutoOpened] = useState(false);
  const [eventDialogOpen, setEventDialogOpen] = useState(false);
  const [infoPagesOpen, setInfoPagesOpen] = useState(false);
  const [selectedPrefix, setSelectedPrefix] = useState<string | null>(null);
  const [highlight, setHighlight] = useState<CompetitorRequest | null>(null);
  const [prefixJumpToken, setPrefixJumpToken] = useState(0);
  const readerConnected = useSiReaderStore((reader) => reader.connected);
  const bufferedCard = useSiReaderStore((reader) => reader.bufferedCard);

  const {
    rows,
    rowsQuestion,
    events,
    selectedEventId,
    loadedEventId,
    selectedFilter,
    searchInput,
    loading,
    setSearchInput,
    setSelectedFilter,
    setSelectedEventId,
  } = data;

  // Device settings, again after every reload key; an answer overtaken by a newer load is
  // dropped, and a failed load leaves everything as it was.
  useEffect(() => {
    let superseded = false;
    loadDeviceConfig().then(
      (settings) => {
        if (superseded) return;
        setSavedTextScale(settings.textScale);
        setShownTextScale(settings.textScale);
        setPortalConfigured(portalComplete(settings));
      },
      () => {},
    );
    return () => {
      superseded = true;
    };
  }, [settingsReloadKey]);

  // The picker opens by itself once in the page's life, when the first load has ended with the
  // portal settings complete.
  useEffect(() => {
    if (!eventDialogAutoOpened && portalConfigured && !loading) {
      setEventDialogOpen(true);
      setEventDialogAutoOpened(true);
    }
  }, [eventDialogAutoOpened, portalConfigured, loading]);

  const onTextScaleCancel = useCallback(() => setShownTextScale(savedTextScale), [savedTextScale]);

  // Settings that complete the portal address and key open the picker, once.
  const onSettingsSaved = useCallback(
    (settings: DeviceSettings) => {
      setSavedTextScale(settings.textScale);
      setShownTextScale(settings.textScale);
      const complete = portalComplete(settings);
      if (complete && !portalConfigured) {
        setEventDialogOpen(true);
        setEventDialogAutoOpened(true);
      }
      setPortalConfigured(complete);
      setSettingsReloadKey((key) => key + 1);
    },
    [portalConfigured],
  );

  const raiseReloadKey = useCallback(() => setSettingsReloadKey((key) => key + 1), []);

  const { jumpTargets, subPrefixes } = useMemo(() => buildJumpIndex(rows), [rows]);
  const lettersOfRows = useMemo(() => availableLettersOf(jumpTargets), [jumpTargets]);
  // New rows with the same letters leave the jump bar as it is.
  const [availableLetters, setAvailableLetters] = useState(lettersOfRows);
  if (availableLetters !== lettersOfRows && !sameLetters(availableLetters, lettersOfRows)) setAvailableLetters(lettersOfRows);
  const subPrefixesForSelected = useMemo(() => subPrefixesUnder(subPrefixes, selectedPrefix), [subPrefixes, selectedPrefix]);

  // The prefix goes when the filter changes and when the rows no longer hold it.
  const [prefixFilter, setPrefixFilter] = useState(selectedFilter);
  if (prefixFilter !== selectedFilter) {
    setPrefixFilter(selectedFilter);
    setSelectedPrefix(null);
  } else if (selectedPrefix !== null && !jumpTargets.has(selectedPrefix)) {
    setSelectedPrefix(null);
  }

  const onJump = useCallback((prefix: string | null) => {
    setSelectedPrefix(prefix);
    if (prefix !== null) setPrefixJumpToken(Date.now());
  }, []);

  // The data module opens the competitor when the rows hold them; the screen highlights them.
  const { openCompetitor: openWhenShown } = data;
  const openCompetitor = useCallback(
    (competitorId: string) => {
      setSelectedPrefix(null);
      setHighlight({ competitorId, token: Date.now() });
      openWhenShown(competitorId);
    },
    [openWhenShown],
  );

  // Each highlight has its own wait; a newer one cancels the older's.
  useEffect(() => {
    if (!highlight) return;
    const timer = setTimeout(() => setHighlight((shown) => (shown === highlight ? null : shown)), HIGHLIGHT_MS);
    return () => clearTimeout(timer);
  }, [highlight]);

  // The highlighted row may come only with the rows of the filter it switched to: it is scrolled
  // to whenever new rows hold it, for as long as it is highlighted.
  const scrollTarget = useMemo(() => {
    if (highlight) return { ...highlight, followRows: true };
    if (selectedPrefix === null) return null;
    const competitorId = jumpTargets.get(selectedPrefix);
    return competitorId ? { competitorId, token: prefixJumpToken } : null;
  }, [highlight, selectedPrefix, jumpTargets, prefixJumpToken]);

  const onCardSelect = useCallback(
    (card: number) => {
      setSearchInput(String(card));
      useSiReaderStore.getState().setBufferedCard(null);
    },
    [setSearchInput],
  );

  const openEventDialog = useCallback(() => setEventDialogOpen(true), []);
  const closeEventDialog = useCallback(() => setEventDialogOpen(false), []);
  const openInfoPages = useCallback(() => setInfoPagesOpen(true), []);
  const closeInfoPages = useCallback(() => setInfoPagesOpen(false), []);
  const onSelectEvent = useCallback(
    (eventId: string) => {
      setSelectedEventId(eventId);
      setEventDialogOpen(false);
    },
    [setSelectedEventId],
  );

  // Once no dialog is left open, the next name can be typed at once.
  const searchField = useRef<HTMLInputElement>(null);
  const focusSearch = useCallback(() => {
    searchField.current?.focus();
    searchField.current?.select();
  }, []);

  const today = todayLocalDate();
  const selectedEvent = events.find((event) => event.eventId === selectedEventId) ?? null;
  const isEventToday = selectedEvent !== null && selectedEvent.startDate === today;
  // From an event's pick until its lists are in, nothing of the event left is shown; when its load
  // failed, nothing of it is (the status bar says why).
  const eventReady = loadedEventId === selectedEventId;

  const screen = (
    <Box sx={screenBox}>
      <ColumnBox>
        <EventTitleBar selectedEvent={selectedEvent} isEventToday={isEventToday} onClick={openEventDialog} />
        <EventSelectDialog
          open={eventDialogOpen}
          events={events}
          selectedEventId={selectedEventId}
          today={today}
          loading={loading}
          requireSelection={selectedEventId === "" && events.length > 0}
          onClose={closeEventDialog}
          onSelectEvent={onSelectEvent}
        />
        <RowBox>
          <SettingsDialog onSaved={onSettingsSaved} onTextScalePreview={setShownTextScale} onCancel={onTextScaleCancel} />
          <AddCompetitorDialog
            courses={data.courses}
            competitionGroups={data.competitionGroups}
            selectedEventId={selectedEventId}
            eventReady={eventReady}
            eventLoadFailed={data.eventLoadFailed}
            onClaimed={raiseReloadKey}
          />
          <SearchField value={searchInput} onChange={setSearchInput} inputRef={searchField} />
          {readerConnected && <SiCardButton bufferedCard={bufferedCard} onCardSelect={onCardSelect} />}
        </RowBox>
        <PaymentGroupTabs paymentGroups={data.paymentGroups} value={selectedFilter} onChange={setSelectedFilter} />
        <Box sx={mainArea}>
          <AlphabetJumpBar
            availableLetters={availableLetters}
            subPrefixesForSelected={subPrefixesForSelected}
            selectedPrefix={selectedPrefix}
            onJump={onJump}
          />
          <Box sx={listBox}>
            <CompetitorList
              rows={rows}
              rowsQuestion={rowsQuestion}
              paymentGroups={data.paymentGroups}
              mapPreferences={data.mapPreferences}
              competitionGroups={data.competitionGroups}
              selectedFilter={selectedFilter}
              showDobColumn={searchInput.trim() !== ""}
              loading={data.rowsLoading}
              failed={data.rowsFailed}
              earlier={data.rowsEarlier}
              scrollTarget={scrollTarget}
              highlightedCompetitorId={highlight?.competitorId ?? null}
              highlightedPrefix={selectedPrefix}
              courses={data.courses}
              textScale={shownTextScale}
              selectedCoursesByCompetitor={data.selectedCoursesByCompetitor}
              selectedRegistrationsByCompetitor={data.selectedRegistrationsByCompetitor}
              submittingCompetitorIds={data.submittingCompetitorIds}
              openDialog={data.openDialog}
              onOpenRow={data.openRow}
              onCloseDialog={data.closeCompetitor}
              isEventToday={isEventToday}
              eventReady={eventReady}
              eventLoadFailed={data.eventLoadFailed}
              recentRegistrations={data.recentRegistrations}
              onSelectCompetitionGroup={data.selectCompetitionGroupForCompetitor}
              onSelectCourse={data.selectCourseForCompetitor}
              onUpdateRegistrationPayment={data.updateRegistrationPayment}
              onAddPaymentGroupMember={data.addPaymentGroupMember}
              onUpdateCompetitorData={data.updateCompetitorData}
            />
          </Box>
        </Box>
        <RecentRegistrationsPanel
          registrations={eventReady ? data.recentRegistrations : NO_REGISTRATIONS}
          loading={loading || data.eventLoading || (!eventReady && !data.eventLoadFailed)}
          failed={data.eventLoadFailed}
          eventId={selectedEventId}
          onSelectRegistration={openCompetitor}
          onOpenCompetitor={openCompetitor}
        />
        <StatusBar
          loading={loading || data.eventLoading}
          error={data.error}
          lastUpdatedAt={data.lastUpdatedAt}
          syncStatus={data.syncStatus}
          infoPageCount={data.infoPages.length}
          onInfoClick={openInfoPages}
        />
        <InfoPagesDialog open={infoPagesOpen} infoPages={data.infoPages} onClose={closeInfoPages} />
      </ColumnBox>
    </Box>
  );
  // A dialog that opens ends a tap's wait: the tapped dialog never opens over it.
  return (
    <DeskDialogs onAllClosed={focusSearch} onOpened={data.endTapWait}>
      {screen}
    </DeskDialogs>
  );
}
