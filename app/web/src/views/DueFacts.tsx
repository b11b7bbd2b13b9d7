// The tab of facts due for a recheck, from the due list the shell keeps.
import { useShell } from "../ui/shellContext";

export function DueFacts() {
  const { dueFacts, ops } = useShell();
  return (
    <div className="small-view due-view" data-testid="due-view">
      <header className="small-view-head">
        <h2>Due for a recheck</h2>
      </header>
      <p className="small-view-intro">
        Facts come up for a recheck every 180 days. Ask an agent to “recheck my due facts”: it checks each one against its source and confirms,
        corrects or retires it.
      </p>
      {dueFacts.length === 0 ? (
        <p className="small-view-empty">Nothing is due. Every fact was checked recently.</p>
      ) : (
        <ul className="small-view-list">
          {dueFacts.map((fact) => (
            <li key={fact.path}>
              <button type="button" className="due-row" onClick={() => ops.open(fact.path)}>
                <span className="due-title">{fact.title}</span>
                <span className="due-meta">
                  {fact.path}
                  {fact.review_due !== null && fact.review_due !== "" ? ` · due since ${fact.review_due}` : ""}
                </span>
              </button>
            </li>
          ))}
        </ul>
      )}
    </div>
  );
}
