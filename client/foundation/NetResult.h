// Result codes of the packet socket and the network facade.
#pragma once

enum : int {
    kNetDone = 0,            // a packet taken or queued
    kNetNotConnected = 1,    // no socket, or a socket that is not connected
    kNetMoreData = 2,        // more bytes needed
    kNetBadLength = 3,       // bad frame length, or an empty packet to send
    kNetFrameTooLarge = 5,   // frame larger than the receive buffer
    kNetBadSequence = 6,     // wrong sequence byte
    kNetDecodeFailed = 7,    // frame decoding or CRC-32 failed
    kNetEncodeFailed = 8,    // frame encoding failed
    kNetClosed = 10,         // connection closed by the peer
    kNetNothingToRead = 11,
    kNetBytesRead = 12,
    kNetReceiveFull = 13,    // receive buffer full
    kNetSendFull = 14,       // send buffer full
    kNetWrongSocket = 15,    // a notice for a socket that is not the facade's
};
