// The gate's picker: the profile tiles (to switch, or to edit in "manage"), the tile that adds a
// profile and the manage toggle.
import { t } from "../../lib/i18n";
import { MAX_PROFILES, type ProfileView } from "../../lib/profiles/profiles";
import { Avatar, LockIcon, PencilIcon } from "./parts";
import type { GateAction, GateState } from "./state";

interface Props {
  s: GateState;
  dispatch: (a: GateAction) => void;
  activeId: string;
  kids: boolean;
  onPick: (p: ProfileView) => void;
  onAdd: () => void;
}

export function Picker({ s, dispatch, activeId, kids, onPick, onAdd }: Props) {
  const { mode, profiles, forced, busy } = s;
  return (
    <>
      <ul class="pg-grid" role="list">
        {profiles.map((p) => {
          const isActive = p.id === activeId && !forced;
          const label = mode === "manage" ? t("profiles.edit", { name: p.name }) : p.hasPin ? t("profiles.lockedName", { name: p.name }) : p.name;
          return (
            <li key={p.id}>
              <button
                type="button"
                class="pg-tile"
                data-profile-id={p.id}
                data-active={isActive ? "true" : undefined}
                aria-current={isActive ? "true" : undefined}
                aria-label={label}
                disabled={busy}
                onClick={() => onPick(p)}
              >
                <span class="pg-tile-art">
                  <Avatar id={p.avatar} size={112} />
                  {mode === "manage" && (
                    <span class="pg-tile-edit">
                      <PencilIcon />
                    </span>
                  )}
                </span>
                <span class="pg-tile-name">
                  {p.name}
                  {p.hasPin && <LockIcon />}
                </span>
                {p.isKids && <span class="pg-badge">{t("profiles.kidsBadge")}</span>}
              </button>
            </li>
          );
        })}
        {profiles.length < MAX_PROFILES && !kids && (
          <li>
            <button type="button" class="pg-tile pg-add" disabled={busy} onClick={onAdd}>
              <span class="pg-tile-art pg-add-art" aria-hidden="true">
                +
              </span>
              <span class="pg-tile-name">{t("profiles.add")}</span>
            </button>
          </li>
        )}
      </ul>
      {!kids && (
        <button type="button" class="pg-text-button" onClick={() => dispatch({ type: "mode", mode: mode === "manage" ? "pick" : "manage" })}>
          {t(mode === "manage" ? "profiles.done" : "profiles.manage")}
        </button>
      )}
    </>
  );
}
