import Button, { type ButtonProps } from "@mui/material/Button";
import CircularProgress from "@mui/material/CircularProgress";
import { useId } from "react";

// A button whose operation waits for its answer: a spinner as large as its text stands in place
// of the label, which keeps the button's size and name, and the button cannot be pressed.
export function WaitingButton({ waiting, ...props }: Omit<ButtonProps, "loading" | "loadingIndicator" | "id"> & { waiting: boolean }) {
  const id = useId();
  return (
    <Button
      {...props}
      id={id}
      loading={waiting}
      // Darker than the disabled label it stands for, so that it is seen at a glance.
      loadingIndicator={<CircularProgress size="1em" sx={{ color: "text.secondary" }} aria-labelledby={id} />}
    />
  );
}
