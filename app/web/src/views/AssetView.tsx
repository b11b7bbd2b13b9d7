// The tab of one attachment: an image from the object-URL cache, or a card with its type.
import { useEffect, useState } from "react";
import { ExternalLink } from "lucide-react";
import { extensionOf, isImage } from "../client/assets";
import { commands } from "../client/commands";
import { objectUrl } from "../editor";
import type { Tab } from "../ui/layout";
import type { TabViewProps } from "../ui/tabViews";
import { errorMessage } from "../ui/toasts";

export function AssetView({ tab }: TabViewProps<Extract<Tab, { kind: "asset" }>>) {
  const { path } = tab;
  const name = path.split("/").pop() ?? path;
  const image = isImage(path);
  const [url, setUrl] = useState<string | null>(null);
  const [error, setError] = useState<string | null>(null);

  useEffect(() => {
    setUrl(null);
    setError(null);
    if (!image) return;
    let live = true;
    objectUrl(path).then(
      (u) => live && setUrl(u),
      (e: unknown) => live && setError(errorMessage(e)),
    );
    return () => {
      live = false;
    };
  }, [path, image]);

  const ext = (extensionOf(path) ?? "").toUpperCase().slice(0, 4);
  return (
    <div className="asset-view" data-testid="asset-view">
      <header className="asset-head">
        <span className="asset-path" data-tip={path}>
          {path}
        </span>
        <button
          type="button"
          className="button"
          onClick={() => {
            setError(null);
            commands.openAsset(path).catch((e: unknown) => setError(errorMessage(e)));
          }}
        >
          <ExternalLink size={13} /> Open in default app
        </button>
      </header>
      <div className="asset-body">
        {error !== null ? (
          <p className="asset-error" role="alert">
            Couldn't open {name}: {error}
          </p>
        ) : image ? (
          url !== null ? <img className="asset-image" src={url} alt={name} /> : null
        ) : (
          <div className="asset-card">
            <span className="asset-ext">{ext}</span>
            <span className="asset-name">{name}</span>
          </div>
        )}
      </div>
    </div>
  );
}
