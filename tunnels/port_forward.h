// Port-forward tunnels: every connection a local program opens on a started port-forward
// service's listener is carried to the protected service through a gateway tunnel. A gateway
// channel is connected and authenticated, the tunnel is asked for with "/createTunnel.htm", and
// once it is granted the bytes are relayed both ways. For a privy service the local side speaks
// the core's data packets (u32 big-endian length, then the packet): the relay opens what the
// local program sends and seals what the service answers, under the current session's key.
//
// Everything here runs on the loop thread. The record of a connection lives until both of its
// sides have ended: the local channel (its cleaner) and the gateway side (its connection, its
// authenticator chain or its channel, whichever ends it).
#pragma once

#include "vunt/vunt.h"

typedef struct portf_tunnel_t portf_tunnel_t;

// Accept hook of every port-forward listener (context: the listener's portf_listener_ctx_t).
int portf_tunnel_accept_cb(vunt_channel_t* channel, void* listener_ctx, int error);

// The hooks of a connection (context: its record).
int portf_tunnel_complete_cb(vunt_channel_t* channel, void* record, int error);
int portf_tunnel_request_to_connect(vunt_channel_t* channel, void* record);
int portf_tunnel_response_cb(vunt_channel_t* channel, void* record);
int portf_tunnel_transfer_cb(vunt_channel_t* channel, void* record);
int portf_channel_not_paired(vunt_channel_t* channel, void* record);
int portf_tunnel_cleanup_cb(vunt_channel_t* channel, void* record, int error);
