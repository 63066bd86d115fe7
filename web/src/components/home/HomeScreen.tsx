import { useState } from "react";
import type { AddressBookEntry } from "../addressBook";
import type { SignalingStatus } from "./homeTypes";
import { ConnectForm } from "./ConnectForm";
import { DeskIdCard } from "./DeskIdCard";
import { runtimeLabel } from "./runtime";

interface HomeScreenProps {
  deviceId: string | null;
  status: SignalingStatus;
  serverUrl: string;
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
  // The bridge is injected before any page script runs, so it cannot appear later.
  const [runtimeName] = useState(() => runtimeLabel());
  return (
    <div className="dashboard-grid">
      <DeskIdCard
        deviceId={props.deviceId}
        status={props.status}
        serverUrl={props.serverUrl}
        runtimeName={runtimeName}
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
