import type { Theme } from "../styles/palette";

/** The word mark: a knot of three rings and the name, drawn for the dark or the light theme. */
export function WordMark({ theme }: { theme: Theme }) {
  const ink = theme === "dark" ? "#f2f2f0" : "#161616";
  return (
    <span className="wordmark" data-variant={theme} data-quorvane-drag-region="">
      <svg width="18" height="18" viewBox="0 0 18 18" aria-hidden="true" data-quorvane-drag-region="">
        <circle cx="6.5" cy="7" r="4.2" fill="none" stroke={ink} strokeWidth="1.4" />
        <circle cx="11.5" cy="7" r="4.2" fill="none" stroke={ink} strokeWidth="1.4" strokeOpacity="0.55" />
        <circle cx="9" cy="11.3" r="4.2" fill="none" stroke="var(--accent)" strokeWidth="1.6" />
      </svg>
      <span className="wordmark-text" style={{ color: ink }} data-quorvane-drag-region="">
        Quorvane
      </span>
    </span>
  );
}
