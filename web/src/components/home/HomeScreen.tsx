import type { AddressBookEntry } from "../../app/addressBook";
import type { PageRuntime, SignalingStatus } from "../../shared/types";
import { ConnectForm } from "./ConnectForm";
import { DeskIdCard } from "./DeskIdCard";
import { runtimeLabel } from "./runtime";

interface HomeScreenProps {
  deviceId: string | null;
  status: SignalingStatus;
  serverUrl: string;
  runtime: PageRuntime;
  /** True while the signaling link is not open: nothing can be requested. */
  disabled: boolean;
  connectingTo: string | null;
  addressBook: readonly AddressBookEntry[];
  onServerUrlChange: (url: string) => void;
  onReconnect: () => void;
  onConnect: (targetId: string, viewOnly: boolean) => void;
  onToggleFavorite: (id: string, alias: string, favorite: boolean) => void;
  onRemoveSavedDesk: (id: string) => void;
}

/** Shown whenever no session exists, including while a request is pending. */
export function HomeScreen(props: HomeScreenProps) {
  return (
    <div className="dashboard-grid">
      <DeskIdCard
        deviceId={props.deviceId}
        status={props.status}
        serverUrl={props.serverUrl}
        runtimeName={runtimeLabel(props.runtime)}
        onServerUrlChange={props.onServerUrlChange}
        onReconnect={props.onReconnect}
      />
      <ConnectForm
        disabled={props.disabled}
        connectingTo={props.connectingTo}
        addressBook={props.addressBook}
        onConnect={props.onConnect}
        onToggleFavorite={props.onToggleFavorite}
        onRemoveSavedDesk={props.onRemoveSavedDesk}
      />
    </div>
  );
}
