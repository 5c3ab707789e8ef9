#pragma once
// The register bits of the chips on the PC-9801's serial path, with the
// datasheet's terms, apart from the chip models: a driver (serial/) includes
// this header, never a model. Each model takes its names from here
// (`class Usart8251 : public Usart8251Registers`), so one value serves both.

#include <cstdint>

// Intel 8251A USART.
struct Usart8251Registers {
    // Status register.
    static constexpr uint8_t status_txrdy = 0x01;         // bit 0: TxRDY, transmit buffer empty
    static constexpr uint8_t status_rxrdy = 0x02;         // bit 1: RxRDY
    static constexpr uint8_t status_txempty = 0x04;       // bit 2: TxEMPTY
    static constexpr uint8_t status_parity_error = 0x08;  // bit 3: PE
    static constexpr uint8_t status_overrun_error = 0x10; // bit 4: OE
    static constexpr uint8_t status_framing_error = 0x20; // bit 5: FE
    static constexpr uint8_t status_break_detect = 0x40;  // bit 6: SYNDET/BRKDET
    static constexpr uint8_t status_dsr = 0x80;           // bit 7: DSR

    // Command instruction.
    static constexpr uint8_t command_txen = 0x01;           // bit 0: transmit enable
    static constexpr uint8_t command_dtr = 0x02;            // bit 1: DTR
    static constexpr uint8_t command_rxe = 0x04;            // bit 2: receive enable
    static constexpr uint8_t command_send_break = 0x08;     // bit 3: SBRK
    static constexpr uint8_t command_error_reset = 0x10;    // bit 4: ER
    static constexpr uint8_t command_rts = 0x20;            // bit 5: RTS
    static constexpr uint8_t command_internal_reset = 0x40; // bit 6: IR
    static constexpr uint8_t command_enter_hunt = 0x80;     // bit 7: EH (synchronous only)

    // Mode instruction.
    static constexpr uint8_t mode_baud_factor = 0x03;      // bits 1-0: 00 sync, 01 x1, 10 x16, 11 x64
    static constexpr uint8_t mode_character_length = 0x0C; // bits 3-2: 5 to 8 bits
    static constexpr uint8_t mode_parity_enable = 0x10;    // bit 4: PEN
    static constexpr uint8_t mode_even_parity = 0x20;      // bit 5: EP
    static constexpr uint8_t mode_stop_bits = 0xC0;        // bits 7-6 (async): 01 one, 10 one and a half, 11 two
    static constexpr uint8_t mode_single_sync = 0x80;      // bit 7 (sync): SCS, one sync character
};

// Intel 8259A interrupt controller.
struct Pic8259Registers {
    static constexpr uint8_t icw1_flag = 0x10;            // bit 4 with A0 = 0: ICW1
    static constexpr uint8_t icw1_level_triggered = 0x08; // bit 3: LTIM
    static constexpr uint8_t icw1_single = 0x02;          // bit 1: SNGL
    static constexpr uint8_t icw1_icw4_needed = 0x01;     // bit 0: IC4
    static constexpr uint8_t icw4_special_fully_nested = 0x10; // bit 4: SFNM
    static constexpr uint8_t icw4_auto_eoi = 0x02;             // bit 1: AEOI
    static constexpr uint8_t ocw3_flag = 0x08;             // bit 3 with bit 4 clear: OCW3 (else OCW2)
    static constexpr uint8_t ocw2_command = 0xE0;          // bits 7-5: R, SL, EOI
    static constexpr uint8_t ocw2_level = 0x07;            // bits 2-0: L2 L1 L0
    static constexpr uint8_t ocw3_set_special_mask = 0x40; // bit 6: ESMM
    static constexpr uint8_t ocw3_special_mask = 0x20;     // bit 5: SMM
    static constexpr uint8_t ocw3_poll = 0x04;             // bit 2: P
    static constexpr uint8_t ocw3_read_register = 0x02;    // bit 1: RR
    static constexpr uint8_t ocw3_read_in_service = 0x01;  // bit 0: RIS

    // OCW2 commands (bits 7-5).
    static constexpr uint8_t ocw2_rotate_in_auto_eoi_clear = 0x00;
    static constexpr uint8_t ocw2_non_specific_eoi = 0x20;
    static constexpr uint8_t ocw2_no_operation = 0x40;
    static constexpr uint8_t ocw2_specific_eoi = 0x60;
    static constexpr uint8_t ocw2_rotate_in_auto_eoi_set = 0x80;
    static constexpr uint8_t ocw2_rotate_on_non_specific_eoi = 0xA0;
    static constexpr uint8_t ocw2_set_priority = 0xC0;
    static constexpr uint8_t ocw2_rotate_on_specific_eoi = 0xE0;
};

// Intel 8253 interval timer.
struct Pit8253Registers {
    static constexpr uint8_t control_select_counter = 0xC0; // bits 7-6: SC1 SC0 (11 is illegal on the 8253)
    static constexpr uint8_t control_read_load = 0x30;      // bits 5-4: RL1 RL0
    static constexpr uint8_t control_mode = 0x0E;           // bits 3-1: M2 M1 M0
    static constexpr uint8_t control_bcd = 0x01;            // bit 0: BCD

    // RL1 RL0: which bytes of the count a write or read carries.
    static constexpr uint8_t read_load_latch = 0x00;
    static constexpr uint8_t read_load_low = 0x10;
    static constexpr uint8_t read_load_high = 0x20;
    static constexpr uint8_t read_load_low_then_high = 0x30;
};

// Intel 8255A peripheral interface.
struct Ppi8255Registers {
    static constexpr uint8_t control_mode_set = 0x80;        // bit 7: mode set flag
    static constexpr uint8_t mode_port_a_input = 0x10;       // bit 4
    static constexpr uint8_t mode_port_c_upper_input = 0x08; // bit 3
    static constexpr uint8_t mode_port_b_input = 0x02;       // bit 1
    static constexpr uint8_t mode_port_c_lower_input = 0x01; // bit 0
    static constexpr uint8_t bit_set_reset_bit = 0x0E;       // bits 3-1: which bit of port C
    static constexpr uint8_t bit_set_reset_value = 0x01;     // bit 0: set (1) or reset (0)
};

// The RS-232C extension board.
struct SerialExtensionBoardRegisters {
    static constexpr uint8_t enable_receive_ready = 0x01;   // bit 0
    static constexpr uint8_t enable_transmit_empty = 0x02;  // bit 1 (Assumption: as bit 1 of the built-in port's enables)
    static constexpr uint8_t enable_transmit_ready = 0x04;  // bit 2
    static constexpr uint8_t switch_bits = 0x07;
};
