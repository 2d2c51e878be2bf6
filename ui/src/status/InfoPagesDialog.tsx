import CloseIcon from "@mui/icons-material/Close";
import Box from "@mui/material/Box";
import DialogContent from "@mui/material/DialogContent";
import DialogTitle from "@mui/material/DialogTitle";
import IconButton from "@mui/material/IconButton";
import Tab from "@mui/material/Tab";
import Tabs from "@mui/material/Tabs";
import { memo, useId, useMemo, useState, type MouseEvent } from "react";
import type { InfoPagePayload } from "../api/contracts";
import { openExternalUrl } from "../api/desktopApi";
import { translate } from "../text/translations";
import { DeskDialog } from "../kit/DeskDialog";
import { sanitizeHtml } from "./sanitizeHtml";
import { webAddress } from "./webAddress";

export interface InfoPagesDialogProps {
  open: boolean;
  infoPages: InfoPagePayload[];
  onClose: () => void;
}

// The colours the portal's editor writes into its markup as variables.
const COLOUR_VARIABLES = {
  "--tt-color-highlight-yellow": "#fef9c3",
  "--tt-color-highlight-green": "#dcfce7",
  "--tt-color-highlight-blue": "#e0f2fe",
  "--tt-color-highlight-purple": "#f3e8ff",
  "--tt-color-highlight-red": "#ffe4e6",
  "--tt-color-highlight-gray": "#f8f8f7",
  "--tt-color-highlight-brown": "#f4eeee",
  "--tt-color-highlight-orange": "#fbecdd",
  "--tt-color-highlight-pink": "#fcf1f6",
  "--tt-color-text-gray": "hsl(45, 2%, 46%)",
  "--tt-color-text-brown": "hsl(19, 31%, 47%)",
  "--tt-color-text-orange": "hsl(30, 89%, 45%)",
  "--tt-color-text-yellow": "hsl(38, 62%, 49%)",
  "--tt-color-text-green": "hsl(148, 32%, 39%)",
  "--tt-color-text-blue": "hsl(202, 54%, 43%)",
  "--tt-color-text-purple": "hsl(274, 32%, 54%)",
  "--tt-color-text-pink": "hsl(328, 49%, 53%)",
  "--tt-color-text-red": "hsl(2, 62%, 55%)",
};

const contentStyles = {
  ...COLOUR_VARIABLES,
  // The portal's markup stays in this box: fixed and absolute positions are taken from it and
  // clipped to it, so no page can cover the tabs or the close button. The box fills the content
  // area, which scrolls when a page is longer; what is wider scrolls sideways in the box.
  contain: "content",
  minHeight: "100%",
  overflowX: "auto",
  "& h1": { fontSize: "1.8rem", mt: "16px", mb: "8px" },
  "& h2": { fontSize: "1.4rem", mt: "16px", mb: "8px" },
  "& h3": { fontSize: "1.2rem", mt: "12px", mb: "4px" },
  "& p": { mb: "8px" },
  "& ul, & ol": { pl: "24px", mb: "8px" },
  "& li > p": { mb: 0 },
  "& a": { color: "primary.main" },
  "& mark": { borderRadius: "0.25em", px: "0.25em", boxDecorationBreak: "clone", WebkitBoxDecorationBreak: "clone" },
  "& blockquote": { borderLeft: "3px solid", borderLeftColor: "divider", pl: "16px", color: "text.secondary" },
} as const;

const MATHML = "http://www.w3.org/1998/Math/MathML";

// The address the web view would follow for a click on this element: the nearest link's or
// area's, or a MathML element's (WebKit follows those like links).
function linkAddress(from: Element, content: Element): string | null {
  for (let node: Element | null = from; node && node !== content; node = node.parentElement) {
    const href =
      node.localName === "a" || node.localName === "area"
        ? (node.getAttribute("href") ?? node.getAttribute("xlink:href"))
        : node.namespaceURI === MATHML
          ? node.getAttribute("href")
          : null;
    if (href !== null) return href;
  }
  return null;
}

// A link in the portal's markup never navigates the window: a web address goes to the system's
// browser, anything else does nothing.
function followLink(event: MouseEvent<HTMLElement>) {
  const href = linkAddress(event.target as Element, event.currentTarget);
  if (href === null) return;
  event.preventDefault();
  const url = webAddress(href);
  if (url) openExternalUrl(url).catch(() => {});
}

function followLinkByMiddleClick(event: MouseEvent<HTMLElement>) {
  if (event.button === 1) followLink(event);
}

export const InfoPagesDialog = memo(function InfoPagesDialog({ open, infoPages, onClose }: InfoPagesDialogProps) {
  const titleId = useId();
  // Kept while the dialog closes and the pages are renewed; a position past the end marks nothing.
  const [selected, setSelected] = useState(0);
  const page = infoPages[selected] as InfoPagePayload | undefined;
  const content = page?.content;
  const html = useMemo(() => (content === undefined ? "" : sanitizeHtml(content)), [content]);
  return (
    <DeskDialog open={open} onClose={onClose} fullScreen aria-labelledby={titleId}>
      <DialogTitle
        id={`${titleId}-row`}
        sx={{ display: "flex", alignItems: "center", justifyContent: "space-between", pb: 0 }}
      >
        <span id={titleId}>{translate("info_pages")}</span>
        <IconButton aria-label={translate("close")} onClick={onClose}>
          <CloseIcon />
        </IconButton>
      </DialogTitle>
      {infoPages.length > 0 && (
        <>
          <Tabs
            value={page ? selected : false}
            onChange={(_, position: number) => setSelected(position)}
            variant="scrollable"
            scrollButtons="auto"
            allowScrollButtonsMobile
            sx={{ borderBottom: 1, borderColor: "divider", px: 2 }}
          >
            {infoPages.map((p, position) => (
              <Tab key={p.id} label={p.title} value={position} />
            ))}
          </Tabs>
          <DialogContent>
            <Box
              sx={contentStyles}
              onClick={followLink}
              onAuxClick={followLinkByMiddleClick}
              dangerouslySetInnerHTML={{ __html: html }}
            />
          </DialogContent>
        </>
      )}
    </DeskDialog>
  );
});
